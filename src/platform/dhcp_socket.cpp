/*
 * Walks the control data received with a datagram to find its arrival interface.
 */
#include "platform/dhcp_socket.h"

#include <cstring>

namespace ombrix::platform {
namespace {

constexpr size_t kHeaderSize = 16;  // length (8), level (4), type (4)
constexpr int32_t kLevelIP = 0;
constexpr int32_t kTypePktinfo = 19;

// Copies bytes because the buffer may not be aligned for T; the caller checks the bounds.
template <class T>
T readAt(std::span<const uint8_t> b, size_t off) {
  T v;
  std::memcpy(&v, b.data() + off, sizeof v);
  return v;
}

}  // namespace

int64_t pktinfoIndex(std::span<const uint8_t> control) {
  size_t off = 0;
  while (off + kHeaderSize <= control.size()) {
    uint64_t len = readAt<uint64_t>(control, off);
    // The lower bound also guarantees progress, since a zero length would loop forever.
    if (len < kHeaderSize || len > control.size() - off) break;
    int32_t level = readAt<int32_t>(control, off + 8);
    int32_t type = readAt<int32_t>(control, off + 12);
    // IN_PKTINFO: the 4-byte address, then the 4-byte interface index.
    if (level == kLevelIP && type == kTypePktinfo) {
      if (len < kHeaderSize + 8) break;
      return readAt<uint32_t>(control, off + kHeaderSize + 4);
    }
    // Rounds up to a multiple of 8: 24 stays 24, 25 becomes 32.
    uint64_t next = (len + 7) & ~uint64_t{7};
    // The last message may lack its padding, and then nothing follows it.
    if (next > control.size() - off) break;
    off += next;
  }
  return -1;
}

}  // namespace ombrix::platform
