// helper.json: how the "Send to" client reaches the running helper.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ombrix::helper {

// Its name in the helper's folder.
inline constexpr const char* kHelperInfoName = "helper.json";

struct helperInfo {
  int64_t Port = 0;
  std::string Token;
};

// {"port":N,"token":"..."} in that order.
std::string encodeHelperInfo(const helperInfo& info);
// Errors are the decoder's messages.
Result<helperInfo> decodeHelperInfo(std::string_view text);
// Writes helper.json at path, replacing the old one whole.
Status writeHelperInfo(const std::string& path, int64_t port, const std::string& token);

}  // namespace ombrix::helper
