/*
 * Reads keys and string values under HKEY_LOCAL_MACHINE. Each public function opens its key
 * through one helper with just the access it needs, works on it and lets the owner close it on
 * return. Names and text are UTF-8 outside and wide characters towards Windows.
 */
#include "platform/registry.h"

#include <windows.h>

#include "base/strings.h"
#include "platform/scoped.h"
#include "platform/sys_error.h"

namespace ombrix::platform {

namespace {

// The 64-bit view always: the 32-bit programs' entries are read through their WOW6432Node path.
Result<scopedRegistryKey> openKey(const std::string& path, REGSAM access) {
  HKEY key = nullptr;
  // Registry calls return their error code directly and do not set the thread's last error, so rc
  // is what gets reported.
  LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, widen(path).c_str(), 0, access | KEY_WOW64_64KEY, &key);
  if (rc != ERROR_SUCCESS) return fail(systemError("open registry key " + path, static_cast<int>(rc)));
  scopedRegistryKey h;
  h.reset(key);
  return h;
}

}  // namespace

bool registryKeyReadable(const std::string& path) { return openKey(path, KEY_QUERY_VALUE).has_value(); }

Result<std::vector<std::string>> registrySubkeys(const std::string& path) {
  auto key = openKey(path, KEY_ENUMERATE_SUB_KEYS);
  if (!key) return fail(key.error());
  std::vector<std::string> out;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];  // the longest key name the registry allows is 255 characters
    // Must be set again on every pass: the call takes the capacity here and replaces it with the
    // length of the name found.
    DWORD len = 256;
    LONG rc = RegEnumKeyExW(key->get(), i, name, &len, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc == ERROR_MORE_DATA) continue;
    if (rc != ERROR_SUCCESS) return fail(systemError("enumerate registry key " + path, static_cast<int>(rc)));
    out.push_back(narrow(std::wstring_view(name, len)));
  }
  return out;
}

Result<std::string> registryString(const std::string& path, const std::string& name) {
  auto key = openKey(path, KEY_QUERY_VALUE);
  if (!key) return fail(key.error());
  std::wstring wname = widen(name);
  DWORD type = 0, size = 0;
  // With no buffer, this call only gives the type and the size in bytes, which are checked before
  // memory is taken.
  LONG rc = RegQueryValueExW(key->get(), wname.c_str(), nullptr, &type, nullptr, &size);
  if (rc != ERROR_SUCCESS) return fail(systemError("read registry value " + name, static_cast<int>(rc)));
  // A REG_EXPAND_SZ value is returned as stored, with references such as %SystemRoot% left
  // unexpanded.
  if (type != REG_SZ && type != REG_EXPAND_SZ) return fail("read registry value " + name + ": not a string");
  if (size > 64 * 1024) return fail("read registry value " + name + ": too long");
  // The extra character also covers an odd byte count: 11 bytes give 5 + 1 characters, which is 12
  // bytes.
  std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
  DWORD got = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
  rc = RegQueryValueExW(key->get(), wname.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &got);
  if (rc != ERROR_SUCCESS) return fail(systemError("read registry value " + name, static_cast<int>(rc)));
  // The stored text may end in a terminator or not, since the registry keeps the bytes as written;
  // trailing nulls are therefore stripped.
  buf.resize(got / sizeof(wchar_t));
  while (!buf.empty() && buf.back() == L'\0') buf.pop_back();
  return narrow(buf);
}

}  // namespace ombrix::platform
