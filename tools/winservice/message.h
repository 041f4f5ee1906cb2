#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace ombrix::tools {

// The text the event log shows for event id of a source whose message file is file, with insert as
// its one insertion string: the file's message table read as the event viewer reads it.
Result<std::string> eventMessage(const std::string& file, uint32_t id, const std::string& insert);

}  // namespace ombrix::tools
