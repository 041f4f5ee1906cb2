// Reading and replacing the driver's settings file.
#include <filesystem>
#include <system_error>

#include "platform/path.h"
#include "display/vdd_platform.h"
#include "platform/files.h"

namespace ombrix::display {

Result<std::string> readVddSettingsFile(const std::string& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(platform::toPath(path), ec);
  // When the size cannot be read, the read below says why in the system's words.
  if (!ec && size > kMaxVddSettingsBytes) return fail("read " + path + ": larger than 64 MiB");
  auto text = platform::readFile(path);
  if (text && text->size() > kMaxVddSettingsBytes) return fail("read " + path + ": larger than 64 MiB");
  return text;
}

Status writeVddSettingsFile(const std::string& path, const std::string& text) {
  return platform::writeFileAtomic(path, text, ".tmp");
}

}  // namespace ombrix::display
