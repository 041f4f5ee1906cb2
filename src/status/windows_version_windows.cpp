// The Windows version from the registry.
#include <windows.h>

#include "base/strings.h"
#include "platform/scoped.h"
#include "status/windows_version.h"

namespace ombrix::status {

namespace {

// A REG_SZ or REG_EXPAND_SZ value as stored; empty when it cannot be read.
std::string stringValue(HKEY key, const wchar_t* name) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return "";
  if (type != REG_SZ && type != REG_EXPAND_SZ) return "";
  if (size > (64u << 10)) return "";
  std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
  DWORD got = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &got) != ERROR_SUCCESS)
    return "";
  buf.resize(got / sizeof(wchar_t));
  while (!buf.empty() && buf.back() == L'\0') buf.pop_back();
  return narrow(buf);
}

}  // namespace

std::string windowsVersion() {
  HKEY raw = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, KEY_READ, &raw) !=
      ERROR_SUCCESS)
    return windowsVersionText(std::nullopt);
  platform::scopedRegistryKey key;
  key.reset(raw);
  return windowsVersionText(windowsVersionValues{stringValue(key.get(), L"ProductName"),
                                                 stringValue(key.get(), L"DisplayVersion"),
                                                 stringValue(key.get(), L"CurrentBuildNumber")});
}

}  // namespace ombrix::status
