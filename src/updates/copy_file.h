// Copying a file into place whole: the bytes go to a temporary name that is renamed over the target,
// so the target name never holds half a file.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace ombrix::updates {

// The temporary name beside the destination while the copy is written.
inline constexpr std::string_view kCopySuffix = ".new";

// Writes a new file at destination with every byte of source, flushed to the disk before it returns.
// On a failure the partial file is removed. executable: mode 0755 on Linux.
Status writeFlushedCopy(const std::string& source, const std::string& destination, bool executable = false);

// Copies source to destination through destination + ".new" and a rename. On any failure the
// temporary file is removed and the destination is as it was. executable: mode 0755 on Linux.
Status copyFile(const std::string& source, const std::string& destination, bool executable = false);

}  // namespace ombrix::updates
