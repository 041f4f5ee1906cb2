// The runner's decisions over a fake child: what is collected, the exit text, the kill on cancellation.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <functional>

#include "platform/program_search.h"
#include "platform/spawned_child.h"

namespace ombrix::platform {
namespace {

// Hands out its output in pieces; with blockUntilKilled, the read after the last piece calls
// onBlocked and then waits until kill(), as a pipe stays open while a child runs.
class fakeChild : public spawnedChild {
 public:
  std::deque<std::string> pieces;
  childExit exit;
  bool blockUntilKilled = false;
  std::function<void()> onBlocked;

  size_t read(std::span<char> buffer) override {
    std::unique_lock lock(mu_);
    if (pieces.empty()) {
      if (!blockUntilKilled) return 0;
      // onBlocked runs without the lock: it may cancel the context and so lead to kill(), which
      // locks mu_ too, and one thread cannot lock a std::mutex twice. A kill that arrives before
      // the wait below is not lost, since the predicate checks killedFlag_ first.
      lock.unlock();
      if (onBlocked) onBlocked();
      lock.lock();
      cv_.wait(lock, [&] { return killedFlag_; });
      return 0;
    }
    std::string p = pieces.front();
    pieces.pop_front();
    size_t n = std::min(p.size(), buffer.size());
    std::copy_n(p.data(), n, buffer.data());
    // What did not fit goes back to the front, so a 40000-byte piece read through a smaller buffer
    // still arrives complete and in order.
    if (n < p.size()) pieces.push_front(p.substr(n));
    return n;
  }
  // Marks the child as ended, after which kill() does nothing. killed is taken from the flag,
  // whatever the test put in exit.
  childExit wait() override {
    std::lock_guard lock(mu_);
    waited_ = true;
    childExit out = exit;
    out.killed = killedFlag_;
    return out;
  }
  void kill() override {
    std::lock_guard lock(mu_);
    if (waited_) return;
    killedFlag_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool waited_ = false;
  bool killedFlag_ = false;
};

programSearch everythingExists() {
  programSearch s;
  s.path = "/bin";
  s.isProgram = [](const std::string&) { return true; };
  return s;
}

// GCC 12 takes the table's strings for uninitialized where it destroys them; they are not.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TEST(Runner, CollectsEveryPieceAndWordsTheExit) {
  struct testCase {
    const char* name;
    childExit exit;
    std::string wantError;  // empty: success
    int wantCode;
  };
  const testCase cases[] = {
      {"exit code 0 is success", {0, "", false}, "", 0},
      {"another exit code", {3, "", false}, "exit status 3", 3},
      {"a Windows exit code above 255", {-1073741510, "", false}, "exit status -1073741510", -1073741510},
      {"a Linux signal", {0, "Killed", false}, "signal: Killed", 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    spawnRequest seen;
    auto start = [&](const spawnRequest& r) -> Result<std::unique_ptr<spawnedChild>> {
      seen = r;
      auto c = std::make_unique<fakeChild>();
      c->pieces = {"out\n", std::string(40000, 'x'), "err\n"};
      c->exit = tc.exit;
      return std::unique_ptr<spawnedChild>(std::move(c));
    };
    runOptions opts;
    opts.stdoutOnly = true;
    auto r = runProgramWith(Context::background(), "tool", {"a b", ""}, opts, everythingExists(), start);
    EXPECT_EQ(r.output, "out\n" + std::string(40000, 'x') + "err\n");
    EXPECT_EQ(seen.executable, "/bin/tool");
    EXPECT_EQ(seen.argv, (std::vector<std::string>{"tool", "a b", ""}));
    EXPECT_TRUE(seen.options.stdoutOnly);
    if (tc.wantError.empty()) {
      EXPECT_TRUE(r.status) << r.status.error().text();
    } else {
      ASSERT_FALSE(r.status);
      EXPECT_EQ(r.status.error().text(), tc.wantError);
      EXPECT_EQ(r.status.error().code(), tc.wantCode);
    }
    // The exit code is known by the error's kind; a signal is no exit code.
    EXPECT_EQ(exitCode(r), tc.exit.signal.empty() ? std::optional<int>(tc.exit.code) : std::nullopt);
  }
}
#pragma GCC diagnostic pop

TEST(Runner, TheExitCodeIsKnownByKindNotByWording) {
  runResult run;
  run.status = fail(Error::wrap("the uninstaller", Error("ended with 3010", 3010, errorKind::exitStatus)));
  EXPECT_EQ(exitCode(run), 3010);
  run.status = fail("exit status 5", 5);  // the runner's words, made elsewhere: no exit status
  EXPECT_EQ(exitCode(run), std::nullopt);
}

// The first read gives "partial"; the next finds no pieces, cancels the context and waits until
// the runner calls kill(). The context's error then takes precedence over exit code 1, and the
// output read so far is kept.
TEST(Runner, CancellingKillsTheChildAndReportsTheContextsError) {
  auto [ctx, cancel] = withCancel(Context::background());
  fakeChild* child = nullptr;
  auto start = [&](const spawnRequest&) -> Result<std::unique_ptr<spawnedChild>> {
    auto c = std::make_unique<fakeChild>();
    c->pieces = {"partial"};
    c->blockUntilKilled = true;
    c->exit = {1, "", false};
    c->onBlocked = [cancel] { cancel(); };
    // The runner owns the child and may have destroyed it by the time it returns, so this pointer
    // is only compared with null.
    child = c.get();
    return std::unique_ptr<spawnedChild>(std::move(c));
  };
  auto r = runProgramWith(ctx, "tool", {}, {}, everythingExists(), start);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(r.output, "partial");
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().text(), "context canceled");
}

TEST(Runner, NothingStartsWhenNotFoundOrAlreadyCancelledAndAStartFailureIsWrapped) {
  int starts = 0;
  auto start = [&](const spawnRequest&) -> Result<std::unique_ptr<spawnedChild>> {
    ++starts;
    return fail("Access is denied.", 5);
  };
  programSearch none = everythingExists();
  none.isProgram = [](const std::string&) { return false; };
  auto missing = runProgramWith(Context::background(), "tool", {}, {}, none, start);
  ASSERT_FALSE(missing.status);
  EXPECT_EQ(missing.status.error().text(), "exec: \"tool\": executable file not found in $PATH");

  auto [ctx, cancel] = withCancel(Context::background());
  cancel();
  auto cancelled = runProgramWith(ctx, "tool", {}, {}, everythingExists(), start);
  ASSERT_FALSE(cancelled.status);
  EXPECT_EQ(cancelled.status.error().text(), "context canceled");
  // Neither the failed lookup nor the cancelled context may get as far as start.
  EXPECT_EQ(starts, 0);

  // The Linux rules name the resolved path in the error and the Windows rules the program as
  // typed; code 5 from start survives the wrapping.
  auto linux = runProgramWith(Context::background(), "tool", {}, {}, everythingExists(), start);
  ASSERT_FALSE(linux.status);
  EXPECT_EQ(linux.status.error().text(), "fork/exec /bin/tool: Access is denied.");
  programSearch win = everythingExists();
  win.windows = true;
  win.path = "C:\\w";
  win.extensions = {".exe"};
  auto windows = runProgramWith(Context::background(), "tool", {}, {}, win, start);
  ASSERT_FALSE(windows.status);
  EXPECT_EQ(windows.status.error().text(), "exec: \"tool\": Access is denied.");
  EXPECT_EQ(windows.status.error().code(), 5);
  EXPECT_EQ(starts, 2);
}

}  // namespace
}  // namespace ombrix::platform
