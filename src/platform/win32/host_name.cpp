/*
 * Asks Windows for the machine's DNS host name twice, first for the length and then for the text,
 * and gives an empty string on failure.
 */
#include <windows.h>

#include "base/strings.h"
#include "platform/host_name.h"

namespace ombrix::platform {

std::string computerHostName() {
  DWORD size = 0;
  GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
  if (size == 0 || size > 4096) return "";
  std::wstring name(size, L'\0');
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size)) return "";
  name.resize(size);
  return narrow(name);
}

}  // namespace ombrix::platform
