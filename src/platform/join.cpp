// The joins of files.h in a file of their own: they only build text, with no file calls behind them.
#include <filesystem>

#include "platform/files.h"
#include "platform/path.h"

namespace ombrix::platform {

std::string joinPath(std::string_view a, std::string_view b) {
  return fromPath((toPath(a) / toPath(b)).lexically_normal());
}

Result<std::string> joinUnder(std::string_view folder, std::string_view rel) {
  std::filesystem::path p = toPath(rel);
  if (rel.empty() || p.has_root_name() || p.has_root_directory()) return fail(kLeavesFolder);
  for (const auto& element : p)
    if (element == "..") return fail(kLeavesFolder);
  return joinPath(folder, rel);
}

}  // namespace ombrix::platform
