#include "platform/event_log.h"

namespace ombrix::platform {

Status registerEventSource(std::string_view, const std::string&) { return ok(); }
Status removeEventSource(std::string_view) { return ok(); }
Status reportEvent(std::string_view, eventKind, uint32_t, std::string_view) { return ok(); }

}  // namespace ombrix::platform
