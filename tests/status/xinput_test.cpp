/*
 * Calls the debug handler directly with a prepared slot result and compares the status and the
 * exact JSON text. Each test passes a four-slot array or a failure to debugXInput, which builds
 * the handler's surroundings in memory, checks the content type for both outcomes and returns what
 * was written.
 */
#include <gtest/gtest.h>

#include "status/xinput.h"
#include "support/fake_clock.h"
#include "support/log.h"
#include "support/recorder.h"

namespace ombrix::status {
namespace {

using platform::xinputState;

struct readout {
  int status;
  std::string body;
};

readout debugXInput(Result<std::array<xinputState, 4>> slots) {
  testsupport::memoryLog log;
  testsupport::FakeClock clock;
  captureState capture;
  debugParts p{log, clock, capture, nullptr, nullptr, [&] { return slots; }};
  testsupport::fakeRequest r("GET");
  testsupport::responseRecorder w;
  handleDebugXInput(p, w, r.req);
  EXPECT_EQ(w.sentHeader.get("Content-Type"), "application/json");
  return {w.status, w.body};
}

std::string idle(int index) {
  return "{\"index\":" + std::to_string(index) +
         ",\"connected\":false,\"packet\":0,\"buttons\":0,\"lt\":0,\"rt\":0,\"lx\":0,\"ly\":0,\"rx\":0,\"ry\":0}";
}

TEST(DebugXInput, FourSlotsWithTheConnectedOne) {
  std::array<xinputState, 4> slots{};
  for (int i = 0; i < 4; i++) slots[i].index = i;
  // The values all differ and several sit at the ends of their range, so a swapped or narrowed
  // field shows in the text: 0xF00F must print as 61455, 4294967295 must stay unsigned, and -32768
  // must keep its sign.
  slots[2] = xinputState{2, true, 4294967295u, 0xF00F, 255, 1, -32768, 32767, -1, 7};
  readout got = debugXInput(slots);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "{\"controllers\":[" + idle(0) + "," + idle(1) +
                          ",{\"index\":2,\"connected\":true,\"packet\":4294967295,\"buttons\":61455,\"lt\":255,"
                          "\"rt\":1,\"lx\":-32768,\"ly\":32767,\"rx\":-1,\"ry\":7}," +
                          idle(3) + "]}\n");
}

TEST(DebugXInput, LoaderFailureIs500WithItsText) {
  readout got = debugXInput(fail("load xinput1_4.dll: The specified module could not be found."));
  EXPECT_EQ(got.status, 500);
  EXPECT_EQ(got.body, "{\"error\":\"load xinput1_4.dll: The specified module could not be found.\"}\n");
}

}  // namespace
}  // namespace ombrix::status
