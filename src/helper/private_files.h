// The helper's own files (helper.json, helper.log): readable by the user alone, a folder of 0700 and
// files of 0600 on Linux; on Windows they inherit the profile folder's access, which is the user's.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace ombrix::helper {

// Makes the folder and its missing parents with the given permissions (ignored on Windows).
Status makeFolders(const std::string& path, unsigned mode);
// The same with 0700.
inline Status makePrivateFolder(const std::string& path) { return makeFolders(path, 0700); }
// Writes path + ".tmp", flushes it and renames it over path, so a crash leaves the old file or the new
// one, never a torn one. The temporary file is removed on failure. A file rewritten for every upload
// skips the flush to the disk: the rename alone keeps it whole when the process ends.
enum class flushToDisk { yes, no };
Status writePrivateFileAtomic(const std::string& path, std::string_view data, flushToDisk flush = flushToDisk::yes);
// Creates the file empty when it is missing (an existing file is left as it is).
Status touchPrivateFile(const std::string& path);

}  // namespace ombrix::helper
