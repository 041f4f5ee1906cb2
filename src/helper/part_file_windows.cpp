#include <windows.h>

#include <system_error>
#include <utility>

#include "base/strings.h"
#include "helper/part_file.h"
#include "platform/path.h"
#include "platform/sys_error.h"

namespace ombrix::helper {
namespace {
Error winError(const std::string& what, DWORD e) { return platform::systemError(what, static_cast<int>(e)); }
}  // namespace

Result<partFile> partFile::create(const std::string& path) {
  HANDLE h = CreateFileW(platform::toPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(winError("open " + path, GetLastError()));
  partFile f;
  f.path_ = path;
  f.h_.reset(h);
  return f;
}

Status partFile::write(std::string_view data) {
  while (!data.empty()) {
    DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    DWORD n = 0;
    if (!WriteFile(h_.get(), data.data(), chunk, &n, nullptr))
      return fail(winError("write " + path_, GetLastError()));
    data.remove_prefix(n);
  }
  return ok();
}

Status partFile::close() {
  h_.reset();  // Windows reports write failures at the write, not at the close
  return ok();
}

void removeFileQuietly(const std::string& path) { DeleteFileW(platform::toPath(path).c_str()); }

Status renameOver(const std::string& from, const std::string& to) {
  if (!MoveFileExW(platform::toPath(from).c_str(), platform::toPath(to).c_str(), MOVEFILE_REPLACE_EXISTING))
    return fail(winError("rename " + from + " " + to, GetLastError()));
  return ok();
}

}  // namespace ombrix::helper
