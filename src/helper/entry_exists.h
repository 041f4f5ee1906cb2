// Whether a folder holds an entry of a name: a file, a folder or a link, the link not followed.
#pragma once

#include <string>

namespace ombrix::helper {

bool entryExists(const std::string& path);

}  // namespace ombrix::helper
