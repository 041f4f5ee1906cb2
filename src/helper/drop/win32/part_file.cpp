/*
 * Carries out partFile's operations and the file renames and removals with Win32 calls, returning
 * 0 or the GetLastError code. Paths are converted by toPath for the wide-character functions. The
 * open functions hand the handle to the scoped holder, and writing, truncating and closing go
 * through it.
 */
#include <windows.h>

#include "helper/drop/part_file.h"
#include "platform/path.h"

namespace ombrix::helper {

int partFile::openNative(const std::string& path, platform::scopedNativeFile& into) {
  // Others may read the file while it is open, but not write, delete or rename it, so the handle
  // has to be closed before the partial is renamed. CREATE_ALWAYS empties an existing file.
  HANDLE h = CreateFileW(platform::toPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
  into.reset(h);
  return 0;
}

int partFile::openKeepingNative(const std::string& path, platform::scopedNativeFile& into) {
  // OPEN_ALWAYS keeps the content of an existing file and creates a missing one.
  HANDLE h = CreateFileW(platform::toPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
  into.reset(h);
  return 0;
}

int partFile::truncateNative(int64_t size) {
  LARGE_INTEGER at;
  at.QuadPart = size;
  // SetEndOfFile cuts at the current position, so the move comes first; it also leaves the
  // position where the next write belongs.
  if (!SetFilePointerEx(h_.get(), at, nullptr, FILE_BEGIN)) return static_cast<int>(GetLastError());
  if (!SetEndOfFile(h_.get())) return static_cast<int>(GetLastError());
  return 0;
}

int partFile::writeSomeNative(std::string_view data, size_t& written) {
  // WriteFile counts in 32 bits, so one call takes at most 1 GiB. For 3 GiB, partFile::write comes
  // back with the remainder until all is written.
  DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
  DWORD n = 0;
  if (!WriteFile(h_.get(), data.data(), chunk, &n, nullptr)) return static_cast<int>(GetLastError());
  written = n;
  return 0;
}

int partFile::closeNative() {
  h_.reset();  // Windows reports write failures at the write, not at the close
  return 0;
}

void removeFileQuietly(const std::string& path) { DeleteFileW(platform::toPath(path).c_str()); }

int removeFileNative(const std::string& path) {
  return DeleteFileW(platform::toPath(path).c_str()) ? 0 : static_cast<int>(GetLastError());
}

// Without MOVEFILE_REPLACE_EXISTING the move fails when anything of that name is there; the file
// system compares names ignoring letter case.
int renameNoReplaceNative(const std::string& from, const std::string& to) {
  if (MoveFileExW(platform::toPath(from).c_str(), platform::toPath(to).c_str(), 0)) return 0;
  return static_cast<int>(GetLastError());
}

bool isExistsCode(int code) { return code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS; }
// The second code means that a folder on the way is missing, so the file is not there either.
bool isNotFoundCode(int code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

int renameOverNative(const std::string& from, const std::string& to) {
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy.
  if (MoveFileExW(platform::toPath(from).c_str(), platform::toPath(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
  return static_cast<int>(GetLastError());
}

}  // namespace ombrix::helper
