#include "platform/event_log.h"

#include <windows.h>

#include "base/strings.h"
#include "platform/scoped.h"
#include "platform/sys_error.h"

namespace ombrix::platform {
namespace {

// A handle from RegisterEventSourceW.
struct eventSourceTraits : nullablePointerTraits<void*> {
  static void close(handle h) noexcept { ::DeregisterEventSource(h); }
};

}  // namespace

Status registerEventSource(std::string_view source, const std::string& messageFile) {
  std::string path = eventSourceKey(source);
  HKEY raw = nullptr;
  LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, widen(path).c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY,
                            nullptr, &raw, nullptr);
  if (rc != ERROR_SUCCESS) return fail(systemError("create registry key " + path, static_cast<int>(rc)));
  scopedRegistryKey key;
  key.reset(raw);
  std::wstring file = widen(messageFile);
  rc = RegSetValueExW(key.get(), L"EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(file.c_str()),
                      static_cast<DWORD>((file.size() + 1) * sizeof(wchar_t)));
  if (rc != ERROR_SUCCESS) return fail(systemError("set EventMessageFile", static_cast<int>(rc)));
  DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
  rc = RegSetValueExW(key.get(), L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types), sizeof types);
  if (rc != ERROR_SUCCESS) return fail(systemError("set TypesSupported", static_cast<int>(rc)));
  return ok();
}

Status removeEventSource(std::string_view source) {
  std::string path = eventSourceKey(source);
  LONG rc = RegDeleteKeyExW(HKEY_LOCAL_MACHINE, widen(path).c_str(), KEY_WOW64_64KEY, 0);
  if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) return ok();
  return fail(systemError("delete registry key " + path, static_cast<int>(rc)));
}

Status reportEvent(std::string_view source, eventKind kind, uint32_t id, std::string_view text) {
  scoped<eventSourceTraits> h(RegisterEventSourceW(nullptr, widen(source).c_str()));
  if (!h.valid()) return fail(lastSystemError("RegisterEventSource"));
  std::wstring message = widen(text);
  LPCWSTR strings[] = {message.c_str()};
  WORD type = kind == eventKind::error ? EVENTLOG_ERROR_TYPE : EVENTLOG_INFORMATION_TYPE;
  if (!ReportEventW(h.get(), type, 0, id, nullptr, 1, 0, strings, nullptr)) return fail(lastSystemError("ReportEvent"));
  return ok();
}

}  // namespace ombrix::platform
