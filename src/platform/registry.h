// Reads under HKEY_LOCAL_MACHINE. Linux has no registry: every key is absent there, so callers take
// their "missing" paths.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace ombrix::platform {

// True when the key opens for reading its values.
bool registryKeyReadable(const std::string& path);
// The names of the key's subkeys, in the order the registry enumerates them.
Result<std::vector<std::string>> registrySubkeys(const std::string& path);
// A string value (REG_SZ or REG_EXPAND_SZ, as stored); an error when the key or the value cannot be read.
Result<std::string> registryString(const std::string& path, const std::string& name);

}  // namespace ombrix::platform
