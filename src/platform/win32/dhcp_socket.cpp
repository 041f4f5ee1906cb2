#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/dhcp_socket.h"

namespace ombrix::platform {
namespace {

std::string systemMessage(int code) {
  char* text = nullptr;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string out = n && text ? std::string(text, n) : "error " + std::to_string(code);
  if (text) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
    out.pop_back();
  return out;
}

std::unexpected<Error> wsaFail(const char* what) {
  int code = WSAGetLastError();
  return fail(std::string(what) + ": " + systemMessage(code), code);
}

Status startWinsock() {
  static std::once_flag once;
  static int result = 0;
  std::call_once(once, [] {
    WSADATA data;
    result = WSAStartup(MAKEWORD(2, 2), &data);
  });
  if (result != 0) return fail("WSAStartup: " + systemMessage(result), result);
  return ok();
}

class winDHCPConn final : public dhcpConn {
 public:
  winDHCPConn(SOCKET sock, LPFN_WSARECVMSG recvMsg) : s(sock), recvMsg_(recvMsg) {}
  ~winDHCPConn() override { Close(); }

  // Closing the socket is what ends a read blocked on another thread.
  void Close() override {
    SOCKET old = s.exchange(INVALID_SOCKET);
    if (old != INVALID_SOCKET) closesocket(old);
  }

  Result<datagramInfo> ReadFrom(std::span<uint8_t> buffer) override {
    if (buffer.empty()) return fail("empty buffer");
    sockaddr_in from{};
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
      received = static_cast<DWORD>(buffer.size());
    }
    if (msg.dwFlags & MSG_TRUNC) truncated = true;
    size_t controlLen = msg.Control.len <= sizeof control ? msg.Control.len : sizeof control;
    auto bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(control), controlLen);
    return datagramInfo{received, pktinfoIndex(bytes), truncated};
  }

  Status WriteTo(std::span<const uint8_t> bytes, const IPv4& address, uint16_t port) override {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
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

Result<std::unique_ptr<dhcpConn>> openDHCPSocket(const IPv4& box, uint32_t /*index*/) {
  if (auto st = startWinsock(); !st) return std::unexpected(st.error());
  SOCKET sock = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, 0);
  if (sock == INVALID_SOCKET) return wsaFail("socket");
  auto closeWith = [&](const char* what) {
    auto e = wsaFail(what);
    closesocket(sock);
    return e;
  };
  BOOL one = TRUE;
  if (setsockopt(sock, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&one), sizeof one) == SOCKET_ERROR)
    return closeWith("setsockopt");
  DWORD on = 1;
  if (setsockopt(sock, IPPROTO_IP, IP_PKTINFO, reinterpret_cast<const char*>(&on), sizeof on) == SOCKET_ERROR)
    return closeWith("setsockopt");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(67);
  std::memcpy(&addr.sin_addr, box.data(), 4);
  if (bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == SOCKET_ERROR) return closeWith("bind");
  GUID id = WSAID_WSARECVMSG;
  LPFN_WSARECVMSG recvMsg = nullptr;
  DWORD got = 0;
  if (WSAIoctl(sock, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &recvMsg, sizeof recvMsg, &got, nullptr,
               nullptr) == SOCKET_ERROR)
    return closeWith("WSAIoctl WSARecvMsg");
  return std::make_unique<winDHCPConn>(sock, recvMsg);
}

}  // namespace ombrix::platform
