/*
 * Passes the bytes through unchanged both ways, as Linux paths carry no encoding.
 */
#include "platform/path.h"

namespace ombrix::platform {

std::filesystem::path toPath(std::string_view utf8) { return std::filesystem::path(std::string(utf8)); }
std::string fromPath(const std::filesystem::path& p) { return p.native(); }

}  // namespace ombrix::platform
