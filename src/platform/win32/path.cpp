/*
 * Converts between UTF-8 strings and the wide-character paths that Windows uses natively, through
 * the base string helpers.
 */
#include "platform/path.h"

#include "base/strings.h"

namespace ombrix::platform {

std::filesystem::path toPath(std::string_view utf8) { return std::filesystem::path(widen(utf8)); }
std::string fromPath(const std::filesystem::path& p) { return narrow(p.native()); }

}  // namespace ombrix::platform
