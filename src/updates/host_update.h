// Installing a downloaded host as the host update that supervision switches to.
#pragma once

#include <string>

#include "base/error.h"
#include "base/logger.h"

namespace ombrix::updates {

// True for a version that can become part of a file name: letters, digits, '.', '-', '+' and '_',
// not empty and not made of dots alone.
bool usableHostVersion(const std::string& version);

// Moves the download to "ombrix-host-<version>.exe" in updateDir, then names it in "VERSION" (written
// through a temporary name), then removes the other "ombrix-host-" files.
Status installHostUpdate(const std::string& downloaded, const std::string& version, Logger& log,
                         const std::string& updateDir);
Status installHostUpdate(const std::string& downloaded, const std::string& version, Logger& log);

}  // namespace ombrix::updates
