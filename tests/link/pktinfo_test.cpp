/*
 * Feeds pktinfoIndex control buffers built byte by byte and checks the interface index it finds,
 * or -1 if it finds none. appendMessage writes the declared length as given, independent of the
 * real data size, so the table can hold damaged chains as well as sound ones. pktinfo supplies the
 * 8-byte payload that, with the 16-byte header, makes a full length of 24.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/dhcp_socket.h"

namespace ombrix::link {
namespace {

// A control message in the Windows x64 layout: 8-byte length, 4-byte level and type, data at 16.
void appendMessage(std::vector<uint8_t>& out, uint64_t len, int32_t level, int32_t type, std::vector<uint8_t> data,
                   bool pad = true) {
  size_t start = out.size();
  out.resize(start + 16);
  std::memcpy(out.data() + start, &len, 8);
  std::memcpy(out.data() + start + 8, &level, 4);
  std::memcpy(out.data() + start + 12, &type, 4);
  out.insert(out.end(), data.begin(), data.end());
  if (pad)
    while (out.size() % 8) out.push_back(0);
}

std::vector<uint8_t> pktinfo(uint32_t index) {
  std::vector<uint8_t> d = {10, 77, 0, 1, 0, 0, 0, 0};
  std::memcpy(d.data() + 4, &index, 4);
  return d;
}

TEST(PktinfoIndex, ControlMessageWalk) {
  std::vector<uint8_t> only;
  appendMessage(only, 24, 0, 19, pktinfo(12));

  std::vector<uint8_t> afterOther;  // an unaligned length of 20 is aligned up to 24
  appendMessage(afterOther, 20, 0, 8, {1, 2, 3, 4});
  appendMessage(afterOther, 24, 0, 19, pktinfo(33));

  std::vector<uint8_t> otherLevel;
  // Type 19 counts only at level 0, so this message is passed over and 6 is found.
  appendMessage(otherLevel, 24, 41, 19, pktinfo(5));
  appendMessage(otherLevel, 24, 0, 19, pktinfo(6));

  std::vector<uint8_t> twoPktinfo;
  appendMessage(twoPktinfo, 24, 0, 19, pktinfo(1));
  appendMessage(twoPktinfo, 24, 0, 19, pktinfo(2));

  std::vector<uint8_t> shortHeader;
  // A length of 8 is below the 16-byte header, so the walk ends here and 7 is not reached.
  appendMessage(shortHeader, 8, 0, 8, {});
  appendMessage(shortHeader, 24, 0, 19, pktinfo(7));

  std::vector<uint8_t> pastEnd;
  appendMessage(pastEnd, 200, 0, 8, {1, 2, 3, 4});
  appendMessage(pastEnd, 24, 0, 19, pktinfo(7));

  std::vector<uint8_t> cutPktinfo;
  appendMessage(cutPktinfo, 24, 0, 19, pktinfo(9));
  // Keeps the header and the address but not the index, while the length still says 24.
  cutPktinfo.resize(20);

  std::vector<uint8_t> noneThere;
  appendMessage(noneThere, 24, 0, 8, pktinfo(9));

  struct Case {
    const char* name;
    std::vector<uint8_t> control;
    // 64 bits wide, so index 0xfffffffe stays 4294967294 and cannot be confused with a negative
    // result.
    int64_t want;
  } cases[] = {
      {"empty", {}, -1},
      {"only IP_PKTINFO", only, 12},
      {"after another message", afterOther, 33},
      {"other level skipped", otherLevel, 6},
      {"first of two", twoPktinfo, 1},
      {"length below the header ends the walk", shortHeader, -1},
      {"length past the data ends the walk", pastEnd, -1},
      {"cut message", cutPktinfo, -1},
      {"no IP_PKTINFO", noneThere, -1},
      {"header cut short", std::vector<uint8_t>(15, 0), -1},
      {"large interface index", [] { std::vector<uint8_t> v; appendMessage(v, 24, 0, 19, pktinfo(0xfffffffe)); return v; }(),
       0xfffffffe},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::pktinfoIndex(c.control), c.want) << c.name;
}

}  // namespace
}  // namespace ombrix::link
