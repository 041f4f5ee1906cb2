/*
 * Drives the handlers that start an update and report its status, in memory and without a network.
 * A rig holds the status, a log and a spawn that only counts; each test sends one request and
 * compares the reply, the log lines and the stored status. The spawned task is dropped, so an
 * accepted update is seen in its first running state.
 */
#include "updates/install_api.h"

#include <gtest/gtest.h>

#include <mutex>

#include "support/log.h"
#include "support/recorder.h"

namespace ombrix::updates {
namespace {

using testsupport::fakeRequest;
using testsupport::memoryLog;
using testsupport::responseRecorder;

struct endpointRig {
  memoryLog log;
  std::mutex mu;
  updateStatus status;
  int spawned = 0;
  installDeps deps;
  // Takes the same non-recursive mutex as setStatus, so calling this from inside a change callback
  // would deadlock. The reply leaves out the progress and the version.
  statusReply reply = [this] {
    std::lock_guard lock(mu);
    return json::object{{"state", status.State}, {"component", status.Component}, {"message", status.Message}};
  };
  endpointRig() {
    deps.log = &log;
    deps.setStatus = [this](const std::function<void(updateStatus&)>& change) {
      std::lock_guard lock(mu);
      change(status);
    };
    deps.spawn = [this](std::function<void()>) { spawned++; };  // the task itself is tested on its own
  }
  responseRecorder post(const std::string& body) {
    fakeRequest req("POST", body);
    responseRecorder w;
    startUpdate(log, deps, reply, w, req.req);
    return w;
  }
};

TEST(StartUpdateEndpoint, AcceptsAKnownComponentWith202AndTheStatus) {
  endpointRig r;
  auto w = r.post(R"({"component":"host"})");
  EXPECT_EQ(w.status, 202);
  EXPECT_EQ(w.body, R"({"state":"running","component":"host","message":"Checking for the newest version..."})" "\n");
  EXPECT_EQ(r.spawned, 1);
  EXPECT_EQ(r.log.lines(), std::vector<std::string>{"update host: started by 10.77.0.2:51234"});
}

TEST(StartUpdateEndpoint, RefusalsAndBadBodies) {
  struct aCase {
    std::string body;
    bool running;
    int status;
    std::string reply;
  };
  // A running install and an unknown name both answer 409; 400 is for a body that does not parse
  // into an object with a text component. The 4100-character pad keeps the JSON valid, so that
  // case is refused for its length alone.
  for (const aCase& c : std::vector<aCase>{
           {R"({"component":"host"})", true, 409, R"({"error":"an update is already running"})"},
           {R"({"component":"firmware"})", false, 409, R"({"error":"unknown component \"firmware\""})"},
           {R"({})", false, 409, R"({"error":"unknown component \"\""})"},
           {R"({"component":7})", false, 400, R"({"error":"invalid JSON"})"},
           {R"(["host"])", false, 400, R"({"error":"invalid JSON"})"},
           {"component=host", false, 400, R"({"error":"invalid JSON"})"},
           {R"({"component":"host","pad":")" + std::string(4100, 'x') + R"("})", false, 400,
            R"({"error":"invalid JSON"})"},
       }) {
    SCOPED_TRACE(c.body.substr(0, 40));
    endpointRig r;
    // The running install is for "agent" while the request names "host": one install blocks all
    // components.
    if (c.running) r.status = {"running", "agent", "Installing the box software 0.11.0...", 0.85, "0.11.0"};
    updateStatus before = r.status;
    auto w = r.post(c.body);
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(w.body, c.reply + "\n");
    // Compares the whole status, including the progress and version that the reply does not show.
    EXPECT_EQ(r.status, before);
    EXPECT_EQ(r.spawned, 0);
    EXPECT_TRUE(r.log.lines().empty());
  }
}

TEST(UpdateStatusEndpoint, AnswersTheCurrentStatus) {
  endpointRig r;
  r.status = {"failed", "gamepad", "the controller driver did not install", -1, "1.22.0"};
  responseRecorder w;
  reportUpdateStatus(r.reply, w);
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.h.get("Content-Type"), "application/json");
  EXPECT_EQ(w.body,
            R"({"state":"failed","component":"gamepad","message":"the controller driver did not install"})" "\n");
}

}  // namespace
}  // namespace ombrix::updates
