/*
 * Exchanges route messages with the kernel over one socket. dump and request both use send, which
 * numbers the message, and then receive, which reads until a settle function returns a result for
 * that number. Calls on one socket must not overlap, because receive throws away messages with any
 * other number. The attribute helpers write and walk the records that follow a message's header
 * body.
 */
#include "platform/posix/netlink.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "platform/sys_error.h"

namespace ombrix::platform::netlink {
namespace {

std::unexpected<Error> sysFail(const char* what, int err) { return fail(systemError(what, err)); }

// Must hold a whole datagram, since recv cuts off and loses what does not fit.
constexpr size_t kReceiveSize = 64 * 1024;

// The error number of an acknowledgement or error message; 0 for success.
int kernelError(const nlmsghdr& h) { return -static_cast<const nlmsgerr*>(NLMSG_DATA(&h))->error; }

}  // namespace

Result<socket> socket::open() {
  scopedFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!fd) return sysFail("netlink socket", errno);
  // The port id stays 0, so the kernel picks a free one and several sockets can be open at once.
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) return sysFail("netlink bind", errno);
  // A reply must arrive: a bound wait instead of a hang when the kernel never answers.
  timeval tv{5, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return socket(std::move(fd));
}

Status socket::send(uint16_t type, uint16_t flags, std::span<const uint8_t> payload, uint32_t& seq) {
  // NLMSG_LENGTH adds the 16-byte message header: a 16-byte ifinfomsg makes a message of 32 bytes.
  std::vector<uint8_t> msg(NLMSG_LENGTH(payload.size()), 0);
  auto* h = reinterpret_cast<nlmsghdr*>(msg.data());
  h->nlmsg_len = static_cast<uint32_t>(msg.size());
  h->nlmsg_type = type;
  h->nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | flags);
  // The number also goes back to the caller, who hands it to receive to pick out the answers.
  h->nlmsg_seq = seq = ++seq_;
  std::memcpy(NLMSG_DATA(h), payload.data(), payload.size());
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd_.get(), msg.data(), msg.size(), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return sysFail("netlink send", errno);
  return ok();
}

// Reads the kernel's messages until one answering request seq settles the result.
Status socket::receive(uint32_t seq, const std::function<std::optional<Status>(const nlmsghdr&)>& settle) {
  std::vector<uint8_t> buf(kReceiveSize);
  for (;;) {
    // When the receive timeout set in open runs out, this fails with EAGAIN and the caller gets
    // that error.
    ssize_t n = ::recv(fd_.get(), buf.data(), buf.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysFail("netlink receive", errno);
    }
    size_t left = static_cast<size_t>(n);
    // A datagram can hold several messages and a dump can span several datagrams, so reading goes
    // on until settle returns a result.
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf.data()); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      // Skips late answers to an earlier request, for instance one whose wait timed out.
      if (h->nlmsg_seq != seq) continue;
      if (auto settled = settle(*h)) return std::move(*settled);
    }
  }
}

Status socket::dump(uint16_t type, std::span<const uint8_t> body, const std::function<void(const nlmsghdr&)>& fn) {
  uint32_t seq = 0;
  if (auto st = send(type, NLM_F_DUMP, body, seq); !st) return st;
  return receive(seq, [&fn](const nlmsghdr& h) -> std::optional<Status> {
    // A dump ends with NLMSG_DONE, or with an error message; everything else under this number is
    // data for fn.
    if (h.nlmsg_type == NLMSG_DONE) return ok();
    if (h.nlmsg_type == NLMSG_ERROR) {
      int err = kernelError(h);
      if (err == 0) return ok();
      return sysFail("netlink dump", err);
    }
    fn(h);
    return std::nullopt;
  });
}

// The kernel acknowledges with an NLMSG_ERROR message whose error is 0. Without NLM_F_ACK a
// success would bring no answer, and receive would wait until its timeout.
Status socket::request(uint16_t type, uint16_t flags, std::span<const uint8_t> payload) {
  uint32_t seq = 0;
  if (auto st = send(type, static_cast<uint16_t>(flags | NLM_F_ACK), payload, seq); !st) return st;
  return receive(seq, [](const nlmsghdr& h) -> std::optional<Status> {
    if (h.nlmsg_type != NLMSG_ERROR) return std::nullopt;
    int err = kernelError(h);
    if (err == 0) return ok();
    return fail(systemError("", err));
  });
}

// Attributes start on 4-byte boundaries. For 5 bytes of data rta_len is 9, header included, while
// the payload grows by 12; the 3 padding bytes are zero and not counted in rta_len.
void appendAttr(std::vector<uint8_t>& payload, uint16_t type, std::span<const uint8_t> data) {
  size_t start = NLMSG_ALIGN(payload.size());
  payload.resize(start + RTA_SPACE(data.size()), 0);
  auto* a = reinterpret_cast<rtattr*>(payload.data() + start);
  a->rta_len = static_cast<unsigned short>(RTA_LENGTH(data.size()));
  a->rta_type = type;
  std::memcpy(RTA_DATA(a), data.data(), data.size());
}

// The spans passed to fn point into msg, so fn must copy whatever it wants to keep.
void forEachAttr(const nlmsghdr& msg, size_t bodySize,
                 const std::function<void(uint16_t type, std::span<const uint8_t>)>& fn) {
  // Without this test a message shorter than its header body would make the unsigned subtraction
  // below wrap to a huge length.
  if (msg.nlmsg_len < NLMSG_LENGTH(bodySize)) return;
  auto* base = reinterpret_cast<const uint8_t*>(NLMSG_DATA(&msg)) + NLMSG_ALIGN(bodySize);
  unsigned int left = msg.nlmsg_len - static_cast<unsigned int>(NLMSG_LENGTH(NLMSG_ALIGN(bodySize)));
  for (auto* a = reinterpret_cast<const rtattr*>(base); RTA_OK(a, left); a = RTA_NEXT(a, left)) {
    // The mask removes the nested and byte-order flag bits, so fn can compare the bare type.
    fn(static_cast<uint16_t>(a->rta_type & NLA_TYPE_MASK),
       std::span<const uint8_t>(static_cast<const uint8_t*>(RTA_DATA(a)), RTA_PAYLOAD(a)));
  }
}

}  // namespace ombrix::platform::netlink
