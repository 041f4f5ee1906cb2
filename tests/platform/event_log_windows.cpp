#include "platform/event_log.h"

#include <gtest/gtest.h>

#include <windows.h>

#include "platform/registry.h"

namespace ombrix::platform {
namespace {

// The source's key appears with its values, events are written through it, and it goes again.
TEST(EventLogWindows, SourceRegisteredWrittenAndRemoved) {
  const std::string source = "OmbrixTest" + std::to_string(GetCurrentProcessId());
  const std::string key = eventSourceKey(source);
  EXPECT_EQ(key, "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + source);
  ASSERT_FALSE(registryKeyReadable(key));

  ASSERT_TRUE(registerEventSource(source, "C:\\Program Files\\Ombrix\\ombrix-agent.exe"));
  auto file = registryString(key, "EventMessageFile");
  ASSERT_TRUE(file) << file.error().text();
  EXPECT_EQ(*file, "C:\\Program Files\\Ombrix\\ombrix-agent.exe");
  // Registering again (install run twice) updates the key.
  ASSERT_TRUE(registerEventSource(source, "C:\\Ombrix\\ombrix-agent.exe"));
  EXPECT_EQ(registryString(key, "EventMessageFile").value_or(""), "C:\\Ombrix\\ombrix-agent.exe");

  for (auto kind : {eventKind::information, eventKind::error}) {
    auto st = reportEvent(source, kind, 1, "Ombrix Agent test event");
    EXPECT_TRUE(st) << st.error().text();
  }

  ASSERT_TRUE(removeEventSource(source));
  EXPECT_FALSE(registryKeyReadable(key));
  EXPECT_TRUE(removeEventSource(source));  // already gone: not a failure
}

}  // namespace
}  // namespace ombrix::platform
