#include "helper/part_file.h"

#include <cstdio>

#include "helper/fs_path.h"
#include "platform/files.h"
#include "helper/names.h"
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

std::string partialPathFor(const std::string& target) {
  std::string folder = parentOf(target);
  std::string name = folder.empty() ? target : target.substr(folder.size() + 1);
  const size_t suffix = nameLength(kPartialSuffix, kNameUnit);
  if (nameLength(name, kNameUnit) + suffix <= kNameLimit) return target + kPartialSuffix;
  uint32_t h = 2166136261u;  // FNV-1a
  for (unsigned char c : name) h = (h ^ c) * 16777619u;
  char mark[16];
  std::snprintf(mark, sizeof mark, "~%08x", h);
  std::string shortName = capName(name, kNameLimit - suffix - 9, kNameUnit) + mark + kPartialSuffix;
  return folder.empty() ? shortName : platform::joinPath(folder, shortName);
}

Status renameNoReplace(const std::string& from, const std::string& to) {
  if (int e = renameNoReplaceNative(from, to); e != 0) return fail(platform::systemError("rename " + from + " " + to, e));
  return ok();
}

bool isExistsError(const Error& e) { return isExistsCode(e.code()); }

Status renameOver(const std::string& from, const std::string& to) {
  if (int e = renameOverNative(from, to); e != 0) return fail(platform::systemError("rename " + from + " " + to, e));
  return ok();
}

}  // namespace ombrix::helper
