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

// A source key the system will not delete (something put a key of its own below it) is a failure that
// names the key, and the key stays readable.
TEST(EventLogWindows, ASourceThatCannotBeRemovedFailsNamingItsKey) {
  const std::string source = "OmbrixTestHeld" + std::to_string(GetCurrentProcessId());
  const std::string key = eventSourceKey(source);
  ASSERT_TRUE(registerEventSource(source, "C:\\Ombrix\\ombrix-agent.exe"));
  const std::wstring below = std::wstring(key.begin(), key.end()) + L"\\Other";
  HKEY made = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, below.c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr,
                            &made, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(made);

  Status st = removeEventSource(source);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text().rfind("delete registry key " + key + ": ", 0), 0u) << st.error().text();
  EXPECT_TRUE(registryKeyReadable(key));

  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, below.c_str(), KEY_WOW64_64KEY, 0);
  EXPECT_TRUE(removeEventSource(source));
}

}  // namespace
}  // namespace ombrix::platform
