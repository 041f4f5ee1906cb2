// The Windows event log: the agent's event source under the Application log, and writing events to
// it. Linux has no event log: every call succeeds and does nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ombrix::platform {

enum class eventKind { information, error };

// The source's key: HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\<source>.
std::string eventSourceKey(std::string_view source);
// Creates or updates the source's key: EventMessageFile (the file whose message table shows the
// events) and TypesSupported (error, warning, information).
Status registerEventSource(std::string_view source, const std::string& messageFile);
// Deletes the source's key; a source that is not there is not a failure.
Status removeEventSource(std::string_view source);
// Writes one event with text as its one insertion string (RegisterEventSourceW, ReportEventW,
// DeregisterEventSource).
Status reportEvent(std::string_view source, eventKind kind, uint32_t id, std::string_view text);

}  // namespace ombrix::platform
