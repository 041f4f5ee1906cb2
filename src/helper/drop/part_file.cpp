/*
 * Writes a file through the native calls of the platform and turns their error codes into a Status
 * naming the action and the path. A partFile comes from create or openAt, takes writes in sequence
 * at the handle's position and ends with close. The free functions deal with paths around it:
 * where the partial lies, how large it is, and its rename to the final name.
 */
#include "helper/drop/part_file.h"

#include <cstdio>
#include <filesystem>

#include "helper/fs_path.h"
#include "platform/files.h"
#include "helper/drop/names.h"
#include "platform/sys_error.h"

namespace ombrix::helper {

Result<partFile> partFile::create(const std::string& path) {
  partFile f;
  if (int e = openNative(path, f.h_); e != 0) return fail(platform::systemError("open " + path, e));
  f.path_ = path;
  return f;
}

Result<partFile> partFile::openAt(const std::string& path, int64_t start) {
  partFile f;
  if (int e = openKeepingNative(path, f.h_); e != 0) return fail(platform::systemError("open " + path, e));
  f.path_ = path;
  // The open leaves the position at 0. This cuts at start and also moves there, so the next write
  // lands at start; a shorter file is extended to it.
  if (auto st = f.truncate(start); !st) return fail(st.error());
  return f;
}

Status partFile::truncate(int64_t size) {
  if (int e = truncateNative(size); e != 0) return fail(platform::systemError("truncate " + path_, e));
  return ok();
}

int64_t fileSizeOrZero(const std::string& path) {
  std::error_code ec;
  auto st = std::filesystem::symlink_status(platform::toPath(path), ec);
  // Tested before ec, since a missing path may set ec too and would then read as -1 instead of 0.
  if (st.type() == std::filesystem::file_type::not_found) return 0;
  if (ec || st.type() != std::filesystem::file_type::regular) return -1;  // a link or a folder is no partial
  auto n = std::filesystem::file_size(platform::toPath(path), ec);
  return ec ? -1 : static_cast<int64_t>(n);
}

Status partFile::write(std::string_view data) {
  // One native call may take just part of the data, so the rest is offered again until none is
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
  // The 9 is "~" plus eight hex digits. In bytes the suffix is 15, so a name of up to 240 gets it
  // appended whole, and a longer one is capped at 255 - 15 - 9 = 231.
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
