/*
 * Checks the helper from the outside: requests over loopback HTTP test the token rule, and whole
 * runs of runHelper test what it writes to its folder, what it starts and how it ends. A run that
 * serves goes on until its context is cancelled, so it gets its own thread; the test polls files
 * and atomics through waitFor, then cancels and joins before it reads the final log. The wiring
 * swaps the parent watch and the process exit for lambdas that record into the test's locals,
 * which therefore must outlive the run. Outside Windows, the real watchParent is also tried on
 * forked children.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/json.h"
#include "fakes.h"
#include "helper/fs_path.h"
#include "helper/drop/partial_record.h"
#include "helper/run_helper.h"
#include "helper/watch_parent.h"
#include "support/tempdir.h"
#include "http/client.h"
#include "platform/files.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace ombrix::helper {
namespace {

using namespace testsupport;

// Gives the request ten seconds and throws if no response came at all. An HTTP error status is not
// a failure here: it comes back as a response for the caller to compare.
http::clientResponse callAPI(const std::string& method, const std::string& url, const http::Header& h,
                          const std::string& body = "") {
  auto [ctx, cancel] = withTimeout(Context::background(), std::chrono::seconds(10));
  ScopedCancel guard(cancel);
  auto r = http::request(ctx, method, url, body, h);
  if (!r) throw std::runtime_error(r.error().text());
  return *r;
}

// The token is judged before the path: /nothing answers 403 without a token and 404 only with the
// right one. A router that ran first would answer 404 in both cases.
TEST(TokenCheck, BeforeRouting) {
  helperUnderTest t;
  http::Header right = t.auth();
  http::Header otherCase;
  std::string shouted = kTestToken;
  // The cast matters because toupper is undefined for negative char values. The case works only
  // while the token holds a lowercase letter; otherwise the shouted copy equals the real token.
  for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  otherCase.set(kTokenHeader, shouted);
  http::Header shorter;
  // A true prefix of the token, so a comparison that stops at the shorter length would accept it.
  shorter.set(kTokenHeader, std::string(kTestToken).substr(0, 47));
  http::Header none;
  struct Case {
    std::string method, path;
    const http::Header* h;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"GET", "/status", &right, 200, "{\"ok\":true,\"user\":\"alice\"}\n"},
      {"GET", "/status", &otherCase, 403, "{\"error\":\"bad token\"}\n"},
      {"GET", "/status", &shorter, 403, "{\"error\":\"bad token\"}\n"},
      {"GET", "/status", &none, 403, "{\"error\":\"bad token\"}\n"},
      {"GET", "/nothing", &none, 403, "{\"error\":\"bad token\"}\n"},
      {"POST", "/drop", &otherCase, 403, "{\"error\":\"bad token\"}\n"},
      {"GET", "/../status", &none, 403, "{\"error\":\"bad token\"}\n"},
      {"GET", "/nothing", &right, 404, "404 page not found\n"},
      {"POST", "/status", &right, 405, "Method Not Allowed\n"},
  };
  for (const auto& c : cases) {
    auto r = callAPI(c.method, t.url(c.path), *c.h);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(r.body, c.body) << c.method << " " << c.path;
    // The 404 and 405 bodies are plain text rather than JSON, so their content type is not
    // checked.
    if (c.status != 404 && c.status != 405) {
      EXPECT_EQ(r.header.get("Content-Type"), "application/json");
    }
  }
}

// Only names the folder and creates nothing. A test that needs files in it beforehand must create
// the directory itself.
std::string freshFolder(const testing::tempDir& dir) { return platform::joinPath(dir.str(), "Ombrix"); }

// Listening on port 0 makes the system choose a free port. The probe is a local, so it is gone
// when the caller gets the number; 0 means that listening failed.
uint16_t loopbackPort() {
  http::Server probe([](http::ResponseWriter&, http::Request&) {}, {});
  auto p = probe.listen("127.0.0.1", 0);
  return p ? *p : 0;
}

// Polls up to 500 times, 10 ms apart, so it gives up after about five seconds. The last call
// catches a change made during the final sleep.
bool waitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

TEST(RunHelper, ServesAfterWritingItsConnectionFile) {
  testing::tempDir dir;
  std::string folder = freshFolder(dir);
  uint16_t port = loopbackPort();
  ASSERT_NE(port, 0);
  fakeShell shell;
  std::atomic<int64_t> watched{0};
  std::atomic<bool> taskRan{false}, exited{false};
  // A std::function cannot be atomic like the flags above, so mu guards it between the run's
  // threads and the test.
  std::function<void()> parentGone;
  std::mutex mu;
  helperWiring w;
  w.folder = folder;
  w.shell = shell;
  w.tasks.push_back([&](Logger&, const Context&) { taskRan = true; });
  w.watchParent = [&](const Context&, int64_t pid, const std::function<void()>& onExit) {
    std::lock_guard lock(mu);
    // Stored before watched is set, so a test that has seen the pid also finds the callback in
    // place.
    parentGone = onExit;
    watched = pid;
  };
  w.exitNow = [&] { exited = true; };
  // An added route has to sit behind the same token check as the built-in ones; the 403 for /extra
  // without a header below shows it.
  w.routes.push_back([](http::Router& r) {
    return r.handle("GET /extra", [](http::ResponseWriter& rw, http::Request&) { (void)rw.write("more"); });
  });
  auto [ctx, cancel] = withCancel(Context::background());
  std::thread run([&, ctx = ctx] { EXPECT_TRUE(runHelper({port, kTestToken, 4321}, w, ctx)); });

  std::string info = platform::joinPath(folder, "helper.json");
  ASSERT_TRUE(waitFor([&] { return platform::fileExists(info); }));
  EXPECT_EQ(*platform::readFile(info), "{\"port\":" + std::to_string(port) + ",\"token\":\"" + kTestToken + "\"}");
  http::Header h;
  h.set(kTokenHeader, kTestToken);
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  // The connection file is written before serving starts, so the test also waits for the log line
  // before it sends a request.
  ASSERT_TRUE(waitFor([&] { return platform::readFile(platform::joinPath(folder, "helper.log"))->find("listening") != std::string::npos; }));
  EXPECT_EQ(callAPI("GET", base + "/status", h).status, 200);
  EXPECT_EQ(callAPI("GET", base + "/extra", h).body, "more");
  EXPECT_EQ(callAPI("GET", base + "/extra", {}).status, 403);
  EXPECT_TRUE(waitFor([&] { return taskRan.load() && watched.load() == 4321; }));
  {
    std::lock_guard lock(mu);
    ASSERT_TRUE(parentGone);
    parentGone();
  }
  // No wait is needed: the callback reaches exitNow before it returns. As this exitNow only sets a
  // flag, the run goes on until the cancel below.
  EXPECT_TRUE(exited);
  cancel();
  run.join();
  auto log = platform::readFile(platform::joinPath(folder, "helper.log"));
  ASSERT_TRUE(log);
  // The leading space allows for whatever the logger puts before the message, and the newline pins
  // where it ends.
  EXPECT_NE(log->find(" helper: listening on 127.0.0.1:" + std::to_string(port) + "\n"), std::string::npos) << *log;
  EXPECT_NE(log->find(" helper: agent stopped; exiting\n"), std::string::npos) << *log;
}

// A task that outlived its helper would go on using what the helper set up for it.
TEST(RunHelper, StoppingItEndsItsTasks) {
  testing::tempDir dir;
  uint16_t port = loopbackPort();
  ASSERT_NE(port, 0);
  fakeShell shell;
  struct taskState {
    std::atomic<bool> started{false}, ended{false};
    std::string why;  // written before ended is set
  };
  auto state = std::make_shared<taskState>();  // the thread is detached: it keeps what it touches
  helperWiring w;
  w.folder = freshFolder(dir);
  w.shell = shell;
  // Returns at once without calling its callback, so nothing but the cancel below can end this
  // run.
  w.watchParent = [](const Context&, int64_t, const std::function<void()>&) {};
  w.exitNow = [] {};
  // The two-minute sleep is far longer than the five seconds of waitFor, so the task can report
  // its end in time only if cancelling wakes it.
  w.tasks.push_back([state](Logger&, const Context& ctx) {
    state->started = true;
    (void)ctx.sleepFor(std::chrono::minutes(2));  // until the helper stops
    state->why = ctx.err().text();
    state->ended = true;
  });
  auto [ctx, cancel] = withCancel(Context::background());
  std::thread run([&, ctx = ctx] { EXPECT_TRUE(runHelper({port, kTestToken, 4321}, w, ctx)); });
  ASSERT_TRUE(waitFor([&] { return state->started.load(); }));
  EXPECT_FALSE(state->ended.load());
  cancel();
  run.join();
  // Joining the run does not join the detached task, so its end has to be awaited separately.
  ASSERT_TRUE(waitFor([&] { return state->ended.load(); })) << "a task still runs after the helper stopped";
  EXPECT_EQ(state->why, kContextCanceled);
}

// A helper that ended mid-upload left its partial file on the Desktop; the next one removes it when it
// starts, and only what its record names.
TEST(RunHelper, RemovesThePartialFilesAnEarlierHelperLeft) {
  testing::tempDir dir;
  std::string folder = freshFolder(dir);
  std::string desk = platform::joinPath(dir.str(), "Desktop");
  std::filesystem::create_directories(platform::toPath(desk));
  std::filesystem::create_directories(platform::toPath(folder));
  std::string left = platform::joinPath(desk, "movie.mov.ombrix-partial");
  std::string users = platform::joinPath(desk, "notes.ombrix-partial");
  // Both files carry the partial suffix, but the record written below names only the first.
  // Cleaning up by suffix would also delete the user's own file.
  for (const auto& p : {left, users}) ASSERT_TRUE(platform::writeFile(p, "half"));
  std::string record = platform::joinPath(folder, kPartialRecordName);
  ASSERT_TRUE(platform::writeFile(record, encodePartials({{left, platform::joinPath(desk, "movie.mov"), "d1"}})));
  uint16_t port = loopbackPort();
  fakeShell shell;
  helperWiring w;
  w.folder = folder;
  w.shell = shell;
  w.watchParent = [](const Context&, int64_t, const std::function<void()>&) {};
  auto [ctx, cancel] = withCancel(Context::background());
  std::thread run([&, ctx = ctx] { EXPECT_TRUE(runHelper({port, kTestToken, 0}, w, ctx)); });
  std::string logPath = platform::joinPath(folder, "helper.log");
  ASSERT_TRUE(waitFor([&] { return platform::readFile(logPath)->find("listening") != std::string::npos; }));
  cancel();
  run.join();
  EXPECT_FALSE(platform::fileExists(left));
  EXPECT_TRUE(platform::fileExists(users));
  // The record stays as an empty list; otherwise the next start would try the same entries again.
  EXPECT_EQ(*platform::readFile(record), encodePartials({}));
  EXPECT_NE(platform::readFile(logPath)->find(" helper: removed 1 partial file(s) an earlier helper left\n"),
            std::string::npos);
}

TEST(RunHelper, TakenPortEndsItBeforeAnythingIsWritten) {
  testing::tempDir dir;
  std::string folder = freshFolder(dir);
  http::Server holder([](http::ResponseWriter&, http::Request&) {}, {});
  auto port = holder.listen("127.0.0.1", 0);
  ASSERT_TRUE(port);
  bool watchedParent = false;
  helperWiring w;
  w.folder = folder;
  w.watchParent = [&](const Context&, int64_t, const std::function<void()>&) { watchedParent = true; };
  // Runs on the test's own thread, without a context to cancel, because a failed bind must make it
  // return by itself.
  auto st = runHelper({*port, kTestToken, 1}, w);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text().find("bind"), std::string::npos) << st.error().text();
  EXPECT_FALSE(platform::fileExists(platform::joinPath(folder, "helper.json")));
  EXPECT_FALSE(watchedParent);
  auto log = platform::readFile(platform::joinPath(folder, "helper.log"));
  ASSERT_TRUE(log);
  EXPECT_EQ(*log, "");  // nothing is logged
  // 70000 does not fit in 16 bits. Cut down to them it would become 4464, a usable port, so the
  // number must be refused as it stands.
  EXPECT_FALSE(runHelper({70000, kTestToken, 1}, w));
}

TEST(RunHelper, UnwritableConnectionFileIsLoggedAndServingGoesOn) {
  testing::tempDir dir;
  std::string folder = freshFolder(dir);
  // A directory occupies the temporary file's name, which makes saving the connection file fail.
  // Creating it also creates the helper's folder, so the log can still be written.
  std::filesystem::create_directories(platform::toPath(platform::joinPath(folder, "helper.json.tmp")));
  uint16_t port = loopbackPort();
  helperWiring w;
  w.folder = folder;
  w.watchParent = [](const Context&, int64_t, const std::function<void()>&) {};
  auto [ctx, cancel] = withCancel(Context::background());
  std::thread run([&, ctx = ctx] { EXPECT_TRUE(runHelper({port, kTestToken, 0}, w, ctx)); });
  std::string logPath = platform::joinPath(folder, "helper.log");
  ASSERT_TRUE(waitFor([&] { return platform::readFile(logPath)->find("listening") != std::string::npos; }));
  http::Header h;
  h.set(kTokenHeader, kTestToken);
  EXPECT_EQ(callAPI("GET", "http://127.0.0.1:" + std::to_string(port) + "/status", h).status, 200);
  cancel();
  run.join();
  EXPECT_NE(platform::readFile(logPath)->find("helper: could not save connection info for Send to: "),
            std::string::npos);
}

#ifndef _WIN32
TEST(WatchParent, EndsWhenTheProcessEnds) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Sleeps until a signal comes. _exit then skips the exit handlers and stream buffers that fork
    // copied from the test process.
    pause();
    _exit(0);
  }
  std::atomic<bool> gone{false};
  std::thread watcher([&] { watchParent(Context::background(), child, [&] { gone = true; }); });
  // Gives the watcher time to look at the living child, so that a watch which reports too early is
  // caught.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(gone);
  kill(child, SIGKILL);
  // A killed child keeps its pid as a zombie until it is reaped; after this call the pid is really
  // gone.
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(waitFor([&] { return gone.load(); }));
  watcher.join();
}

// The cancel may arrive before the watch has begun or in the middle of it; in both cases it must
// return without the callback. The child is killed only after the join, so its death cannot be
// what ended the watch.
TEST(WatchParent, ReturnsWithoutTheExitOnceCancelled) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    pause();
    _exit(0);
  }
  auto [ctx, cancel] = withCancel(Context::background());
  std::atomic<bool> ran{false};
  std::thread watcher([&, ctx = ctx] { watchParent(ctx, child, [&] { ran = true; }); });
  cancel();
  watcher.join();  // the watch ends although the process lives on
  EXPECT_FALSE(ran);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

TEST(WatchParent, NothingToWatch) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);  // reaped: the pid names nothing now
  // Each call runs on the test's thread with a context that is never cancelled, so it must return
  // by itself. Zero and negative pids mean process groups to kill(), and 1 << 40 would turn into 0
  // if cut to 32 bits.
  for (int64_t pid : {int64_t{0}, int64_t{-1}, int64_t{child}, int64_t{1} << 40}) {
    bool ran = false;
    watchParent(Context::background(), pid, [&] { ran = true; });
    EXPECT_FALSE(ran) << pid;
  }
}
#endif

}  // namespace
}  // namespace ombrix::helper
