// The cable's network adapter: finding it and giving it the box's static address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/ip.h"
#include "shared/adapter.h"
#include "shared/config.h"
#include "platform/adapters.h"
#include "platform/process.h"

namespace ombrix::link {

bool matchesAdapter(std::string_view text, const std::vector<std::string>& words);
Result<std::optional<adapterInfo>> findAdapter(const Config& cfg);
Status ensureStaticIP(const Context& ctx, const adapterInfo& adapter, const Config& cfg);

// The choice findAdapter makes over the system's list: the first matching adapter that is up, else
// the first matching one, else none. Only the description is matched.
std::optional<adapterInfo> chooseAdapter(const std::vector<platform::rawAdapter>& adapters,
                                         const std::vector<std::string>& words);
// The error ensureStaticIP reports for a failed run.
Error staticIPError(const adapterInfo& adapter, const platform::runResult& run);

}  // namespace ombrix::link
