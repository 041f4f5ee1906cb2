#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/dhcp_socket.h"
#include "platform/scoped.h"
#include "platform/sys_error.h"
#include "platform/win32/failable_calls.h"

namespace ombrix::platform {

namespace {

std::unexpected<Error> wsaFail(const char* what) { return fail(systemError(what, WSAGetLastError())); }

// WSAStartup runs once per process and its result is kept, so after a failure later calls report
// the same error. The code is its return value, which is why WSAGetLastError is not used here.
Status startWinsock() {
  static std::once_flag once;
  static int result = 0;
  std::call_once(once, [] {
    WSADATA data;
    result = WSAStartup(MAKEWORD(2, 2), &data);
  });
  if (result != 0) return fail(systemError("WSAStartup", result));
  return ok();
}

// The socket sits in an atomic because Close may run on one thread while another reads or sends.
// After Close the methods load INVALID_SOCKET, so their calls fail with a Winsock error.
class winDHCPConn final : public dhcpConn {
 public:
  winDHCPConn(scopedSocket sock, LPFN_WSARECVMSG recvMsg) : s(sock.release()), recvMsg_(recvMsg) {}
  ~winDHCPConn() override { Close(); }

  // Closing the socket is what ends a read blocked on another thread; the exchange makes sure only
  // one caller closes it.
  void Close() override { scopedSocket old(s.exchange(INVALID_SOCKET)); }

  Result<datagramInfo> ReadFrom(std::span<uint8_t> buffer) override {
    if (buffer.empty()) return fail("empty buffer");
    sockaddr_in from{};
    // Aligned for the control message headers that Winsock writes here and pktinfoIndex then
    // reads.
    alignas(8) char control[128];
    WSABUF data{static_cast<ULONG>(buffer.size()), reinterpret_cast<char*>(buffer.data())};
    WSAMSG msg{};
    msg.name = reinterpret_cast<sockaddr*>(&from);
    msg.namelen = sizeof from;
    msg.lpBuffers = &data;
    msg.dwBufferCount = 1;
    msg.Control.buf = control;
    msg.Control.len = sizeof control;
    msg.dwFlags = 0;
    DWORD received = 0;
    bool truncated = false;
    if (recvMsg_(s.load(), &msg, &received, nullptr, nullptr) == SOCKET_ERROR) {
      // A datagram larger than the buffer is consumed and reported as WSAEMSGSIZE: the socket is fine.
      if (WSAGetLastError() != WSAEMSGSIZE) return wsaFail("wsarecvmsg");
      truncated = true;
      // The call counts as failed here, so the length is set by hand: an oversized datagram has
      // filled the buffer to its end.
      received = static_cast<DWORD>(buffer.size());
    }
    // A successful call can also report truncation, through the flags.
    if (msg.dwFlags & MSG_TRUNC) truncated = true;
    // Clamped so that the span cannot reach past the local array, whatever length came back.
    size_t controlLen = msg.Control.len <= sizeof control ? msg.Control.len : sizeof control;
    auto bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(control), controlLen);
    return datagramInfo{received, pktinfoIndex(bytes), truncated};
  }

  Status WriteTo(std::span<const uint8_t> bytes, const IPv4& address, uint16_t port) override {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    // Copied unchanged because sin_addr holds its bytes in network order; only the port needs
    // converting.
    std::memcpy(&to.sin_addr, address.data(), 4);
    if (sendto(s.load(), reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), 0,
               reinterpret_cast<const sockaddr*>(&to), sizeof to) == SOCKET_ERROR)
      return wsaFail("sendto");
    return ok();
  }

  std::atomic<SOCKET> s;

 private:
  LPFN_WSARECVMSG recvMsg_;
};

}  // namespace

win32DhcpSocketCallOps systemWin32DhcpSocketCallOps() { return {::setsockopt, ::WSAIoctl}; }

Result<std::unique_ptr<dhcpConn>> openDHCPSocket(const IPv4& box, uint32_t index) {
  return openDHCPSocket(box, index, systemWin32DhcpSocketCallOps());
}

Result<std::unique_ptr<dhcpConn>> openDHCPSocket(const IPv4& box, uint32_t /*index*/,
                                                 const win32DhcpSocketCallOps& calls) {
  if (auto st = startWinsock(); !st) return std::unexpected(st.error());
  scopedSocket owned(WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
  if (!owned) return wsaFail("socket");
  SOCKET sock = owned.get();
  auto closeWith = [&](const char* what) { return wsaFail(what); };
  BOOL one = TRUE;
  if (calls.setSocketOption(sock, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&one), sizeof one) ==
      SOCKET_ERROR)
    return closeWith("setsockopt");
  DWORD on = 1;
  if (calls.setSocketOption(sock, IPPROTO_IP, IP_PKTINFO, reinterpret_cast<const char*>(&on), sizeof on) ==
      SOCKET_ERROR)
    return closeWith("setsockopt");
  // Windows reports an ICMP "port unreachable" for an earlier reply as a failure of the next read
  // (WSAECONNRESET), which would end the listener; a DHCP server has no use for that report.
  BOOL reportResets = FALSE;
  DWORD returned = 0;
  if (calls.socketIoctl(sock, SIO_UDP_CONNRESET, &reportResets, sizeof reportResets, nullptr, 0, &returned,
                        nullptr, nullptr) == SOCKET_ERROR)
    return closeWith("WSAIoctl SIO_UDP_CONNRESET");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(67);
  std::memcpy(&addr.sin_addr, box.data(), 4);
  if (bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == SOCKET_ERROR) return closeWith("bind");
  GUID id = WSAID_WSARECVMSG;
  LPFN_WSARECVMSG recvMsg = nullptr;
  DWORD got = 0;
  if (calls.socketIoctl(sock, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &recvMsg, sizeof recvMsg, &got,
                        nullptr, nullptr) == SOCKET_ERROR)
    return closeWith("WSAIoctl WSARecvMsg");
  return std::make_unique<winDHCPConn>(std::move(owned), recvMsg);
}

}  // namespace ombrix::platform
