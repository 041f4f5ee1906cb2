#include "platform/scoped.h"

#include <gtest/gtest.h>

#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace ombrix::platform {
namespace {

// Records every close; 0 is the invalid value.
std::vector<int> gClosed;
struct countingTraits {
  using handle = int;
  static constexpr handle invalid() noexcept { return 0; }
  static constexpr bool valid(handle h) noexcept { return h != 0; }
  static void close(handle h) noexcept { gClosed.push_back(h); }
};
using counted = scoped<countingTraits>;

class ScopedOwner : public ::testing::Test {
 protected:
  void SetUp() override { gClosed.clear(); }
};

TEST_F(ScopedOwner, ClosesExactlyOnceOnEveryWayOut) {
  {
    counted a(7);
    counted b(std::move(a));  // moved from: a closes nothing
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), 7);
  }
  EXPECT_EQ(gClosed, std::vector<int>{7});

  gClosed.clear();
  {
    counted a(1), b(2);
    a = std::move(b);  // a's old handle closes now, b's moves over
    EXPECT_EQ(gClosed, std::vector<int>{1});
    auto& self = a;
    a = std::move(self);  // a self-move keeps the handle
    EXPECT_EQ(a.get(), 2);
    a.reset(3);
    EXPECT_EQ(gClosed, (std::vector<int>{1, 2}));
  }
  EXPECT_EQ(gClosed, (std::vector<int>{1, 2, 3}));
}

TEST_F(ScopedOwner, ReleaseGivesUpReceiveLendsTheSlotInvalidIsNeverClosed) {
  {
    counted a(5);
    int h = a.release();
    EXPECT_EQ(h, 5);
    EXPECT_FALSE(a);
    counted none;
    none.reset();
  }
  EXPECT_TRUE(gClosed.empty());

  counted out(9);
  *out.receive() = 4;  // the old handle is closed before the slot is lent
  EXPECT_EQ(gClosed, std::vector<int>{9});
  EXPECT_EQ(out.get(), 4);
}

#ifndef _WIN32
TEST(ScopedFd, TheDescriptorIsClosedAndCloseReportingTellsTheAnswer) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    scopedFd r(fds[0]);
    scopedFd w(fds[1]);
    EXPECT_EQ(w.closeReporting(), 0);
    EXPECT_FALSE(w.valid());
    EXPECT_EQ(w.closeReporting(), 0);  // nothing left to close
  }
  EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1);
  EXPECT_EQ(::fcntl(fds[1], F_GETFD), -1);
}
#endif

}  // namespace
}  // namespace ombrix::platform
