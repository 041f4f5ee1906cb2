// Linux delivers a broadcast DISCOVER only to a socket bound to the wildcard address, never to one
// bound to the box address. So the socket binds 0.0.0.0:67 and is tied to the cable's interface with
// SO_BINDTODEVICE: it still sees and answers that interface only. IP_PKTINFO reports the arrival index.
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/dhcp_socket.h"
#include "platform/scoped.h"
#include "platform/sys_error.h"

namespace ombrix::platform {
namespace {

std::unexpected<Error> sysFail(const char* what, int err) { return fail(systemError(what, err)); }

class linuxDHCPConn final : public dhcpConn {
 public:
  linuxDHCPConn(scopedFd sock, scopedFd wake) : sock_(std::move(sock)), wake_(std::move(wake)) {}

  // The descriptors stay open until the owner is done with the connection, so a reader on another
  // thread never touches a reused descriptor number; the wake-up descriptor ends its wait.
  void Close() override {
    if (closed_.exchange(true)) return;
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_.get(), &one, sizeof one);
  }

  Result<datagramInfo> ReadFrom(std::span<uint8_t> buffer) override {
    if (buffer.empty()) return fail("empty buffer");
    for (;;) {
      if (closed_) return fail("use of closed network connection");
      pollfd fds[2] = {{sock_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return sysFail("poll", errno);
      }
      if (closed_) return fail("use of closed network connection");
      if (!(fds[0].revents & (POLLIN | POLLERR))) continue;

      sockaddr_in from{};
      alignas(cmsghdr) unsigned char control[128];
      iovec iov{buffer.data(), buffer.size()};
      msghdr msg{};
      msg.msg_name = &from;
      msg.msg_namelen = sizeof from;
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      ssize_t n = ::recvmsg(sock_.get(), &msg, MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        return sysFail("recvmsg", errno);
      }
      datagramInfo info{static_cast<size_t>(n), -1, (msg.msg_flags & MSG_TRUNC) != 0};
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO && c->cmsg_len >= CMSG_LEN(sizeof(in_pktinfo))) {
          in_pktinfo pi;
          std::memcpy(&pi, CMSG_DATA(c), sizeof pi);
          info.ifIndex = pi.ipi_ifindex;
          break;
        }
      }
      return info;
    }
  }

  Status WriteTo(std::span<const uint8_t> data, const IPv4& address, uint16_t port) override {
    if (closed_) return fail("use of closed network connection");
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    std::memcpy(&to.sin_addr, address.data(), 4);
    if (::sendto(sock_.get(), data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
      return sysFail("sendto", errno);
    return ok();
  }

 private:
  scopedFd sock_;
  scopedFd wake_;
  std::atomic<bool> closed_{false};
};

}  // namespace

Result<std::unique_ptr<dhcpConn>> openDHCPSocket(const IPv4& /*box*/, uint32_t index) {
  char name[IF_NAMESIZE] = {};
  if (::if_indextoname(index, name) == nullptr) return sysFail("if_indextoname", errno);
  scopedFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
  if (!sock) return sysFail("socket", errno);
  int one = 1;
  if (::setsockopt(sock.get(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one) < 0) return sysFail("setsockopt SO_BROADCAST", errno);
  if (::setsockopt(sock.get(), IPPROTO_IP, IP_PKTINFO, &one, sizeof one) < 0) return sysFail("setsockopt IP_PKTINFO", errno);
  if (::setsockopt(sock.get(), SOL_SOCKET, SO_BINDTODEVICE, name, static_cast<socklen_t>(std::strlen(name))) < 0)
    return sysFail("setsockopt SO_BINDTODEVICE", errno);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(67);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) return sysFail("bind", errno);
  scopedFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return sysFail("eventfd", errno);
  return std::make_unique<linuxDHCPConn>(std::move(sock), std::move(wake));
}

}  // namespace ombrix::platform
