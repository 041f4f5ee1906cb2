// Linux stand-in: there is no registry, so the description comes from the system's os-release.
#include "platform/files.h"
#include "status/windows_version.h"

namespace ombrix::status {

namespace {

// At most the first 64 KiB; an os-release is a few hundred bytes.
std::optional<std::string> readCapped(const std::string& path) {
  auto text = platform::readHead(path, 64u << 10);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace

std::string windowsVersion() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    if (auto text = readCapped(path)) return linuxSystemDescription(*text);
  }
  return linuxSystemDescription("");
}

}  // namespace ombrix::status
