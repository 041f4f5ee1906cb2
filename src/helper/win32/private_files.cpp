/*
 * Creates folders and writes files with Win32 calls, reporting a failure as a Status that names
 * the step and the path. Replacing a file writes a temporary sibling, closes it and moves it over
 * the target. The first failure stops the later steps, and the sibling is then deleted.
 */
#include <windows.h>

#include <filesystem>
#include <system_error>

#include "base/strings.h"
#include "helper/fs_path.h"
#include "helper/private_files.h"
#include "platform/scoped.h"
#include "platform/sys_error.h"

namespace ombrix::helper {
namespace {

Error winError(const std::string& what, DWORD e) { return platform::systemError(what, static_cast<int>(e)); }

}  // namespace

Status makeFolders(const std::string& path, unsigned) {
  std::error_code ec;
  // Folders that already exist are no error.
  std::filesystem::create_directories(platform::toPath(path), ec);
  if (ec) return fail(platform::systemError("mkdir " + path, ec));
  return ok();
}

Status writePrivateFileAtomic(const std::string& path, std::string_view data, flushToDisk flush) {
  std::string tmp = path + ".tmp";
  auto wtmp = platform::toPath(tmp);
  Status st;
  {
    // Share mode 0 keeps others from opening the file while it is written. The handle must be
    // closed before the move below, hence the inner block.
    platform::scopedHandle h(CreateFileW(wtmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return fail(winError("open " + tmp, GetLastError()));
    while (st && !data.empty()) {
      // WriteFile takes a 32-bit length, so data goes in pieces of at most 1 GiB: 2.5 GiB takes
      // three writes of 1, 1 and 0.5.
      DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
      DWORD written = 0;
      if (!WriteFile(h.get(), data.data(), chunk, &written, nullptr)) st = fail(winError("write " + tmp, GetLastError()));
      data.remove_prefix(written);
    }
    if (st && flush == flushToDisk::yes && !FlushFileBuffers(h.get())) st = fail(winError("sync " + tmp, GetLastError()));
  }
  // Write-through makes the move wait for the disk too, so it goes with the flush.
  DWORD moveFlags = MOVEFILE_REPLACE_EXISTING | (flush == flushToDisk::yes ? MOVEFILE_WRITE_THROUGH : 0);
  if (st && !MoveFileExW(wtmp.c_str(), platform::toPath(path).c_str(), moveFlags))
    st = fail(winError("rename " + tmp + " " + path, GetLastError()));
  if (!st) DeleteFileW(wtmp.c_str());
  return st;
}

Status touchPrivateFile(const std::string& path) {
  // OPEN_ALWAYS creates the file or opens the existing one without truncating it. Sharing
  // everything lets this work beside other handles that allow appending.
  platform::scopedHandle h(CreateFileW(platform::toPath(path).c_str(), FILE_APPEND_DATA,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return fail(winError("open " + path, GetLastError()));
  return ok();
}

}  // namespace ombrix::helper
