/*
 * Lists the machine's network adapters as rawAdapter records. GetAdaptersAddresses fills one
 * buffer with a linked list whose strings and addresses also lie in that buffer, so whatever is
 * kept is copied out before the function returns.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <string>
#include <vector>

#include "base/strings.h"
#include "platform/adapters.h"
#include "platform/sys_error.h"

namespace ombrix::platform {
namespace {

constexpr ULONG kFirstBufferSize = 16384;
constexpr int kMaxCalls = 5;

addressFamily familyOf(const SOCKADDR* sa) {
  if (sa == nullptr) return addressFamily::other;
  if (sa->sa_family == AF_INET) return addressFamily::ipv4;
  if (sa->sa_family == AF_INET6) return addressFamily::ipv6;
  return addressFamily::other;
}

}  // namespace

Result<std::vector<rawAdapter>> listAdapters() {
  // ULONGLONG elements keep the records aligned.
  std::vector<ULONGLONG> buffer(kFirstBufferSize / sizeof(ULONGLONG));
  ULONG size = kFirstBufferSize;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // The size needed can grow between two calls when adapters change, so the resize and retry
  // repeat, up to kMaxCalls calls.
  for (int call = 0; call < kMaxCalls; ++call) {
    rc = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_INCLUDE_PREFIX, nullptr,
                              reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    if (rc != ERROR_BUFFER_OVERFLOW) break;
    // Rounds up to whole elements: 16385 bytes become 2049 elements, or 16392 bytes. The next call
    // is still told 16385, which never exceeds the buffer.
    buffer.assign((size + sizeof(ULONGLONG) - 1) / sizeof(ULONGLONG), 0);
  }
  std::vector<rawAdapter> out;
  // No addresses, or a buffer still too small after the last call, gives an empty list and not an
  // error.
  if (rc == ERROR_NO_DATA || rc == ERROR_BUFFER_OVERFLOW) return out;
  if (rc != NO_ERROR) {
    return fail(platform::systemError("GetAdaptersAddresses", static_cast<int>(rc)));
  }
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a != nullptr; a = a->Next) {
    rawAdapter r;
    r.index = a->IfIndex;
    r.name = a->FriendlyName ? narrow(a->FriendlyName) : std::string();
    r.description = a->Description ? narrow(a->Description) : std::string();
    r.up = a->OperStatus == IfOperStatusUp;
    r.ifType = a->IfType;
    r.mac.assign(a->PhysicalAddress, a->PhysicalAddress + a->PhysicalAddressLength);
    for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      const SOCKADDR* sa = u->Address.lpSockaddr;
      // The length is signed, so it is checked before the cast to size_t, where a negative one
      // would become huge.
      if (sa == nullptr || u->Address.iSockaddrLength <= 0) continue;
      auto bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(sa),
                                            static_cast<size_t>(u->Address.iSockaddrLength));
      // An address that is not yet preferred, such as one still in duplicate detection, is kept
      // with the flag false.
      if (auto ip = unicastIPv4(familyOf(sa), bytes)) r.ipv4.push_back({*ip, u->DadState == IpDadStatePreferred});
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace ombrix::platform
