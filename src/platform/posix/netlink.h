// A small rtnetlink client: dumps and single requests with their acknowledgement.
#pragma once

#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "platform/scoped.h"

namespace ombrix::platform::netlink {

class socket {
 public:
  static Result<socket> open();
  socket(socket&& o) noexcept = default;
  socket& operator=(socket&&) = delete;

  // Sends a dump request of the given type with the given header body and calls fn for each answer.
  Status dump(uint16_t type, std::span<const uint8_t> body, const std::function<void(const nlmsghdr&)>& fn);
  // Sends one request that asks for an acknowledgement; the kernel's error, if any, comes back.
  Status request(uint16_t type, uint16_t flags, std::span<const uint8_t> payload);

 private:
  explicit socket(scopedFd fd) : fd_(std::move(fd)) {}
  Status send(uint16_t type, uint16_t flags, std::span<const uint8_t> payload, uint32_t& seq);
  Status receive(uint32_t seq, const std::function<std::optional<Status>(const nlmsghdr&)>& settle);
  scopedFd fd_;
  uint32_t seq_ = 0;
};

// Appends a route attribute to a message payload.
void appendAttr(std::vector<uint8_t>& payload, uint16_t type, std::span<const uint8_t> data);

// Walks the route attributes that follow a header body of bodySize bytes.
void forEachAttr(const nlmsghdr& msg, size_t bodySize, const std::function<void(uint16_t type, std::span<const uint8_t>)>& fn);

}  // namespace ombrix::platform::netlink
