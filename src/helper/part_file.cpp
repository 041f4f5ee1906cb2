/*
 * Turns the native calls' codes, 0 or a system error, into results whose text names the operation
 * and the path. A file goes through create, any number of writes, then close.
 */
#include "helper/part_file.h"

#include "platform/sys_error.h"

namespace ombrix::helper {

Result<partFile> partFile::create(const std::string& path) {
  partFile f;
  if (int e = openNative(path, f.h_); e != 0) return fail(platform::systemError("open " + path, e));
  f.path_ = path;
  return f;
}

Status partFile::write(std::string_view data) {
  // One native call may take only part of the data, so the rest is offered again until none is
  // left.
  while (!data.empty()) {
    size_t n = 0;
    if (int e = writeSomeNative(data, n); e != 0) return fail(platform::systemError("write " + path_, e));
    data.remove_prefix(n);
  }
  return ok();
}

Status partFile::close() {
  if (int e = closeNative(); e != 0) return fail(platform::systemError("close " + path_, e));
  return ok();
}

Status renameOver(const std::string& from, const std::string& to) {
  if (int e = renameOverNative(from, to); e != 0) return fail(platform::systemError("rename " + from + " " + to, e));
  return ok();
}

}  // namespace ombrix::helper
