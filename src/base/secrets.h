// Credentials hidden from every text the agent writes or returns: logs, errors, the diagnostics report.
#pragma once

#include <string>
#include <string_view>

namespace ombrix {

inline constexpr std::string_view kHiddenSecret = "(hidden)";

// The header that carries the helper's token on every call to it: a credential hidden like the others.
inline constexpr const char* kTokenHeader = "X-Ombrix-Token";

// The text with the value of every credential it carries replaced by kHiddenSecret: the credentials of
// "Authorization:" (the scheme stays), "Bearer", "X-Ombrix-Token", "--token", the user and password of
// a URL ("scheme://user:pw@host"), and "key=value" or "key: value" for keys such as api_key, passwd,
// password, secret and token. Everything else stays as it was; hiding twice changes nothing.
std::string hideSecrets(std::string_view text);

}  // namespace ombrix
