/*
 * Runs the video conversion test directly and through the control API. The direct tests compare
 * checksums for fixed sizes and check that cancelling the context ends a run with the cancellation
 * error. The API test uses hostRig, which builds a host in a temporary folder, and overlaps two
 * requests to check the busy reply, the silent stop and the run after it.
 */
#include "video_test.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "client_store.h"
#include "control_api.h"
#include "host_log.h"
#include "support/recorder.h"

namespace ombrix::host {
namespace {

using namespace std::chrono_literals;

// The checksums of the frame-at-a-time conversion this one replaced: the results do not change.
TEST(VideoTest, SameFramesAsBefore) {
  struct row {
    int frames, width, height;
    const char* checksum;
  };
  // 33 by 17 has an odd width and height, which the other rows lack, so rounding at the edges
  // counts in the checksum.
  for (const row& r : {row{3, 64, 32, "1380cc3fcef0368e"}, row{2, 33, 17, "f06a73316b93cae4"},
                       row{1, 16, 16, "070e97ec8c6a43d1"}, row{5, 1280, 720, "e7081d2947fd62eb"}}) {
    auto rep = runVideoTest(Context::background(), r.frames, r.width, r.height);
    ASSERT_TRUE(rep) << rep.error().text();
    EXPECT_EQ(rep->checksum, r.checksum) << r.width << "x" << r.height;
    EXPECT_EQ(rep->frames, r.frames);
  }
}

TEST(VideoTest, StopsWhenTheCallerHasGone) {
  auto [ctx, cancel] = withCancel(Context::background());
  cancel();
  auto none = runVideoTest(ctx, 600, 3840, 2160);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), kContextCanceled);

  // Cancelled in the middle of the longest test the host accepts.
  auto [ctx2, cancel2] = withCancel(Context::background());
  auto run = std::async(std::launch::async, [c = ctx2] { return runVideoTest(c, 600, 3840, 2160); });
  // Gives the run time to get going. The test relies on 600 frames of 3840 by 2160 taking longer
  // than these 50 ms; a run that finished first would fail the assertion below.
  std::this_thread::sleep_for(50ms);
  cancel2();
  auto stopped = run.get();
  ASSERT_FALSE(stopped) << "ran all " << stopped->frames << " frames";
  EXPECT_EQ(stopped.error().text(), kContextCanceled);
}

struct hostRig {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("ombrix-tools-host-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::unique_ptr<hostLog> log;
  std::unique_ptr<clientStore> clients;
  std::unique_ptr<hostContext> hc;
  http::Handler api;

  hostRig() {
    std::filesystem::create_directories(dir);
    log = std::move(*hostLog::open((dir / "host.log").string()));
    clients = std::make_unique<clientStore>((dir / "clients.json").string(), *log);
    hc = std::make_unique<hostContext>(*log, *clients, std::chrono::steady_clock::now());
    api = controlAPI(*hc);
  }
  ~hostRig() {
    // The log goes before the folder that holds its file, since Windows normally refuses to remove
    // a file that is open.
    log.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  testsupport::responseRecorder get(const std::string& query, const Context& ctx = Context::background()) {
    // The request points at this local body, so it is usable just until this call returns.
    testsupport::stringBody body("");
    http::Request r;
    r.method = "GET";
    r.path = "/video-test";
    r.rawQuery = query;
    r.target = "/video-test?" + query;
    r.ctx = ctx;
    r.body = &body;
    testsupport::responseRecorder w;
    api(w, r);
    return w;
  }
};

// One test at a time: a second caller gets the busy reply at once; the running one stops when its
// caller goes, and the next test runs.
TEST(VideoTestAPI, OneAtATimeAndStoppedWithItsRequest) {
  hostRig h;
  auto [ctx, cancel] = withCancel(Context::background());
  // A future from std::async waits for its task when it is destroyed. Declared after h, it goes
  // first, so the rig outlives the thread that uses it.
  std::future<testsupport::responseRecorder> first;
  auto startLong = [&, c = ctx] {
    first = std::async(std::launch::async, [&h, c] { return h.get("frames=600&width=3840&height=2160", c); });
  };
  startLong();
  testsupport::responseRecorder busy;
  // Nothing signals that the long test has begun, so short ones are tried until one is refused;
  // the pauses add up to about five seconds at most.
  for (int i = 0; i < 500; i++) {
    busy = h.get("frames=1&width=16&height=16");
    if (busy.status == 409) break;
    // The short test ran before the long one began, which then found it running: start it again.
    if (first.wait_for(0s) == std::future_status::ready) {
      EXPECT_EQ(first.get().status, 409);
      startLong();
    }
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(busy.status, 409);
  EXPECT_EQ(busy.body, "{\"ok\":false,\"error\":\"a video test is already running\"}\n");
  EXPECT_EQ(busy.h.get("Content-Type"), "application/json");

  cancel();
  // Waits until the long request's handler has returned, so the next request below needs no
  // retries.
  auto gone = first.get();
  EXPECT_FALSE(gone.sent) << "a reply for a caller that has gone: " << gone.body;
  EXPECT_NE(h.log->tail(5).find("host: video test stopped: the caller has gone"), std::string::npos);

  auto next = h.get("frames=2&width=64&height=32");
  EXPECT_EQ(next.status, 200);
  EXPECT_NE(next.body.find("\"ok\":true,\"frames\":2,\"width\":64,\"height\":32"), std::string::npos) << next.body;
}

}  // namespace
}  // namespace ombrix::host
