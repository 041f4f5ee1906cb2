/*
 * Fills the interface index, the address and the prefix length into a fixed PowerShell script.
 */
#include "platform/static_address.h"

#include <fmt/format.h>

namespace ombrix::platform {

std::string staticAddressScript(uint32_t index, const IPv4& box, int64_t prefixLen) {
  const std::string ip = formatIPv4(box);
  // Doubled braces are fmt's escape for the script's own single ones; a single brace added to the
  // script would be taken as a placeholder. Index 7 turns "$i = {0}" into "$i = 7".
  return fmt::format(
      "\n"
      "$ErrorActionPreference = 'SilentlyContinue'\n"
      "$i = {0}\n"
      "Set-NetIPInterface -InterfaceIndex $i -AddressFamily IPv4 -Dhcp Disabled\n"
      "Get-NetIPAddress -InterfaceIndex $i -AddressFamily IPv4 | Where-Object {{ $_.IPAddress -ne '{1}' }} | "
      "Remove-NetIPAddress -Confirm:$false\n"
      "if (-not (Get-NetIPAddress -InterfaceIndex $i -IPAddress '{1}')) {{\n"
      "  New-NetIPAddress -InterfaceIndex $i -IPAddress '{1}' -PrefixLength {2} -ErrorAction Stop | Out-Null\n"
      "}}\n"
      "Set-NetConnectionProfile -InterfaceIndex $i -NetworkCategory Private\n"
      "exit 0\n",
      index, ip, prefixLen);
}

}  // namespace ombrix::platform
