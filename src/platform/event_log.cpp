#include "platform/event_log.h"

namespace ombrix::platform {

std::string eventSourceKey(std::string_view source) {
  return "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + std::string(source);
}

}  // namespace ombrix::platform
