// Linux stand-in: there is no registry, so the description comes from the system's os-release.
#include "platform/file.h"
#include "status/windows_version.h"

namespace ombrix::status {

namespace {

// At most the first 64 KiB; an os-release is a few hundred bytes.
std::optional<std::string> readCapped(const std::string& path) {
  auto f = platform::openFile::open(path, platform::openFile::access::read);
  if (!f) return std::nullopt;
  std::string text(64u << 10, '\0');
  size_t have = 0;
  while (have < text.size()) {
    auto n = f->readSome(std::span<char>(text.data() + have, text.size() - have));
    if (!n || *n == 0) break;
    have += *n;
  }
  text.resize(have);
  return text;
}

}  // namespace

std::string windowsVersion() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    if (auto text = readCapped(path)) return linuxSystemDescription(*text);
  }
  return linuxSystemDescription("");
}

}  // namespace ombrix::status
