/*
 * Implements file access over Win32 handles. Opening picks the access, sharing and disposition
 * from the mode and keeps the path, which later error messages quote. Reads, writes and seeks work
 * on the one position that belongs to the handle.
 */
#include "platform/file.h"

#include <windows.h>

#include "platform/path.h"
#include "platform/sys_error.h"

namespace ombrix::platform {

Result<openFile> openFile::open(const std::string& path, access how, bool /*executable*/) {
  // The defaults are for reading, where the file must exist. Replacing creates or empties it;
  // appending creates it if missing, and FILE_APPEND_DATA without general write access makes each
  // write land at the end.
  DWORD desired = GENERIC_READ, disposition = OPEN_EXISTING;
  if (how == access::replace) desired = GENERIC_WRITE, disposition = CREATE_ALWAYS;
  if (how == access::append) desired = FILE_APPEND_DATA, disposition = OPEN_ALWAYS;
  // A replacing writer shares with nobody: the open fails while another handle is in use, and
  // other opens fail until this one is closed.
  DWORD share = how == access::replace ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE h = CreateFileW(toPath(path).c_str(), desired, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(lastSystemError("open " + path));
  openFile f;
  f.path_ = path;
  f.h_.reset(h);
  return f;
}

Result<size_t> openFile::readSome(std::span<char> buffer) {
  // ReadFile takes a 32-bit count, so one call asks for at most 1 GiB and may return less than the
  // buffer holds. Zero for a non-empty buffer means the end of the file.
  DWORD chunk = buffer.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(buffer.size());
  DWORD n = 0;
  if (!ReadFile(h_.get(), buffer.data(), chunk, &n, nullptr)) return fail(lastSystemError("read " + path_));
  return static_cast<size_t>(n);
}

Result<uint64_t> openFile::size() {
  LARGE_INTEGER n{};
  if (!GetFileSizeEx(h_.get(), &n)) return fail(lastSystemError("stat " + path_));
  return static_cast<uint64_t>(n.QuadPart);
}

Status openFile::seekTo(uint64_t offset) {
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(h_.get(), to, nullptr, FILE_BEGIN)) return fail(lastSystemError("seek " + path_));
  return ok();
}

Status openFile::writeAll(std::string_view data) {
  while (!data.empty()) {
    DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!WriteFile(h_.get(), data.data(), chunk, &written, nullptr)) return fail(lastSystemError("write " + path_));
    // Moves on by what was really written, so a short write continues from there. 3 GiB takes
    // three rounds when each chunk is written whole.
    data.remove_prefix(written);
  }
  return ok();
}

Status openFile::sync() {
  if (!FlushFileBuffers(h_.get())) return fail(lastSystemError("sync " + path_));
  return ok();
}

Status openFile::close() {
  h_.reset();
  return ok();
}

Status renameReplace(const std::string& from, const std::string& to) {
  // Write-through makes the call return only once the move has reached the disk. Copying is not
  // allowed, so a move to another volume fails.
  if (!MoveFileExW(toPath(from).c_str(), toPath(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return fail(lastSystemError("rename " + from + " " + to));
  return ok();
}

bool openFile::missingFileError(const Error& e) {
  // The second code covers a missing directory on the way to the file.
  return e.code() == ERROR_FILE_NOT_FOUND || e.code() == ERROR_PATH_NOT_FOUND;
}

}  // namespace ombrix::platform
