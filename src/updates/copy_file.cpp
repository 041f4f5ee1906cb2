#include "updates/copy_file.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/file.h"
#include "platform/path.h"

namespace ombrix::updates {

namespace {

constexpr size_t kCopyBuffer = 256 * 1024;

Status copyInto(platform::openFile& from, platform::openFile& to) {
  std::vector<char> buffer(kCopyBuffer);
  for (;;) {
    auto n = from.readSome(buffer);
    if (!n) return fail(n.error());
    // A read of zero bytes is the end of the source, so an empty source gives an empty copy.
    if (*n == 0) return ok();
    if (auto st = to.writeAll(std::string_view(buffer.data(), *n)); !st) return st;
  }
}

Status copyToTemporary(const std::string& source, const std::string& tmp, bool executable) {
  auto from = platform::openFile::open(source, platform::openFile::access::read);
  if (!from) return fail(from.error());
  auto to = platform::openFile::open(tmp, platform::openFile::access::replace, executable);
  if (!to) return fail(to.error());
  if (auto st = copyInto(*from, *to); !st) return st;  // both files close on return
  if (auto st = to->sync(); !st) return st;
  // The result of close is passed on, so a failure that shows up only there still prevents the
  // rename.
  return to->close();
}

}  // namespace

Status writeFlushedCopy(const std::string& source, const std::string& destination, bool executable) {
  auto st = copyToTemporary(source, destination, executable);
  if (!st) {
    std::error_code ec;
    std::filesystem::remove(platform::toPath(destination), ec);
  }
  return st;
}

Status copyFile(const std::string& source, const std::string& destination, bool executable) {
  std::string tmp = destination + std::string(kCopySuffix);
  auto st = writeFlushedCopy(source, tmp, executable);
  if (st) st = platform::renameReplace(tmp, destination);
  if (!st) {
    std::error_code ec;
    std::filesystem::remove(platform::toPath(tmp), ec);
  }
  return st;
}

}  // namespace ombrix::updates
