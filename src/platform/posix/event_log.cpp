#include "platform/event_log.h"

namespace ombrix::platform {

std::string eventSourceKey(std::string_view source) {
  return "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + std::string(source);
}

Status registerEventSource(std::string_view, const std::string&) { return ok(); }
Status removeEventSource(std::string_view) { return ok(); }
Status reportEvent(std::string_view, eventKind, uint32_t, std::string_view) { return ok(); }

}  // namespace ombrix::platform
