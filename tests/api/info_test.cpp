/*
 * Checks the box information document against fake sources that return fixed values and note each
 * call. A test adjusts the fake box, builds the parts from it, and compares either the whole HTTP
 * answer or single members of the object. This covers the order of the calls, the document when
 * sources have nothing to give, and the deadline passed to the host's health check.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "api/info.h"
#include "api/user_proxy.h"
#include "base/json.h"
#include "shared/helper_slot.h"
#include "support/recorder.h"

namespace ombrix::api {
namespace {

// A box whose every source answers with a value of its own, so each member shows where it came from.
struct fakeSources {
  Config cfg;
  helperSlot helper;
  // Starts as a failure, so a test that wants a running host has to set an object here.
  Result<json::object> health = fail("Ombrix Host is not answering: connection refused");
  std::vector<status::wakeAdapter> wake;
  // Copied from the context that the health check receives; it stays empty if that context has no
  // deadline.
  std::optional<SteadyClock::time_point> healthDeadline;
  std::vector<std::string> calls;

  fakeSources() {
    cfg.BoxIP = "10.88.0.1";
    cfg.ClientIP = "10.88.0.2";
  }

  // The sources capture this object by pointer, so it must stay in place and outlive the parts
  // built from it.
  infoParts parts() {
    infoSources s;
    s.hostName = [this] { calls.push_back("hostName"); return std::string("DESK-7"); };
    s.hostVersion = [this] { calls.push_back("hostVersion"); return std::string("0.4.2"); };
    s.hostHealth = [this](const Context& ctx) {
      calls.push_back("hostHealth");
      healthDeadline = ctx.deadline();
      return health;
    };
    s.windowsVersion = [this] { calls.push_back("windowsVersion"); return std::string("Windows 11 Pro 23H2 (build 22631)"); };
    s.gamepadDriverInstalled = [this] { calls.push_back("gamepadDriverInstalled"); return true; };
    s.wakeAdapters = [this](const Config& c) {
      // The address in the entry shows that the box's own configuration was passed on, not a
      // default one.
      calls.push_back("wakeAdapters:" + c.BoxIP);
      return wake;
    };
    s.settings = [this] { calls.push_back("settings"); return boxSettings{60}; };
    s.updateStatus = [this] {
      calls.push_back("updateStatus");
      // The fields are state, component, message, progress and version. The empty component and
      // version must be missing from the JSON, and the angle brackets test its escaping.
      return updates::updateStatus{"failed", "", "feed <down>", 0.5, ""};
    };
    s.sharing = [this] { calls.push_back("sharing"); return sharingStatus(helper); };
    return {cfg, std::move(s)};
  }
};

constexpr const char* kSignIn = "Sign in to Windows on the box to share files, links and the clipboard.";

TEST(Info, EveryMemberFromItsSourceInKeyOrder) {
  fakeSources box;
  box.cfg.UpdateFeed = "https://feed.example/ombrix.json";
  box.helper.set(50123, "tok");
  json::object h;
  h["version"] = "0.4.2";
  h["paired_clients"] = 2;
  box.health = h;
  box.wake = {{"Ethernet", "Intel(R) I219-V", "00:1a:2b:3c:4d:5e", false, true, {"192.168.1.20"}}};

  testsupport::responseRecorder w;
  testsupport::fakeRequest r("GET");
  handleInfo(box.parts(), w, r.req);
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.sentHeader.get("Content-Type"), "application/json");
  // The top-level keys are sorted, while update and wake keep their field order. The agent version
  // is a literal and has to match the one the build defines. The last raw string needs the
  // delimiter j because the text itself contains a closing parenthesis followed by a quote.
  EXPECT_EQ(w.body,
            R"({"agent_version":"0.10.3","box_ip":"10.88.0.1","box_name":"DESK-7","can_update":true,)"
            R"("client_ip":"10.88.0.2","gamepad_driver":true,"product":"Ombrix",)"
            R"("settings":{"unplugged_sleep_minutes":60},"sharing":{"available":true},)"
            R"("streamer":{"paired_clients":2,"running":true,"version":"0.4.2"},)"
            R"("update":{"state":"failed","message":"feed \u003cdown\u003e","progress":0.5},)"
            R"("wake":[{"name":"Ethernet","description":"Intel(R) I219-V","mac":"00:1a:2b:3c:4d:5e",)"
            R"("wireless":false,"up":true,"ipv4":["192.168.1.20"]}],)"
            R"j("windows":"Windows 11 Pro 23H2 (build 22631)"})j"
            "\n");
  // The host name first, the host's state next, then the rest in the documented order.
  EXPECT_EQ(box.calls, (std::vector<std::string>{"hostName", "hostVersion", "hostHealth", "windowsVersion",
                                                 "gamepadDriverInstalled", "wakeAdapters:10.88.0.1", "settings",
                                                 "updateStatus", "sharing"}));
}

TEST(Info, HostNotAnsweringNobodySignedInNoWakeAdapter) {
  fakeSources box;
  json::object o = boxInfo(box.parts(), Context::background());
  // The version has a source of its own and remains when the health check fails; only the client
  // count drops out.
  EXPECT_EQ(json::encode(o["streamer"]), R"({"running":false,"version":"0.4.2"})");
  EXPECT_EQ(json::encode(o["sharing"]), std::string(R"({"available":false,"reason":")") + kSignIn + "\"}");
  // No adapters gives null rather than an empty list.
  EXPECT_TRUE(o["wake"].is_null());
  EXPECT_EQ(o["can_update"], json::value(false));
  // Same number of members as in the full answer: a source with nothing to report changes a value
  // but does not remove its key.
  EXPECT_EQ(o.size(), 13u);
}

TEST(Info, PairedClientsPassThroughAsReceived) {
  // The count is not checked or converted: text, lists and fractions come out as they went in,
  // apart from sorted keys. If a running host leaves it out, the member is null.
  struct {
    const char* health;
    const char* streamer;
  } cases[] = {
      {R"({"paired_clients":3})", R"({"paired_clients":3,"running":true,"version":"0.4.2"})"},
      {R"({"ok":true})", R"({"paired_clients":null,"running":true,"version":"0.4.2"})"},
      {R"({"paired_clients":"many"})", R"({"paired_clients":"many","running":true,"version":"0.4.2"})"},
      {R"({"paired_clients":[{"z":1,"a":2}]})", R"({"paired_clients":[{"a":2,"z":1}],"running":true,"version":"0.4.2"})"},
      {R"({"paired_clients":1.5})", R"({"paired_clients":1.5,"running":true,"version":"0.4.2"})"},
  };
  for (const auto& c : cases) {
    fakeSources box;
    box.health = json::parseObject(c.health);
    ASSERT_TRUE(box.health) << c.health;
    json::object o = boxInfo(box.parts(), Context::background());
    EXPECT_EQ(json::encode(o["streamer"]), c.streamer) << c.health;
  }
}

TEST(Info, TheHostsHealthCheckRunsUnderTheThreeSecondDeadline) {
  fakeSources box;
  auto before = SteadyClock::now();
  (void)boxInfo(box.parts(), Context::background());
  auto after = SteadyClock::now();
  ASSERT_TRUE(box.healthDeadline);
  // The deadline is set at some moment between before and after, so it must lie between those two
  // times plus 3 s.
  EXPECT_GE(*box.healthDeadline, before + std::chrono::seconds(3));
  EXPECT_LE(*box.healthDeadline, after + std::chrono::seconds(3));

  auto [req, cancel] = withTimeout(Context::background(), std::chrono::milliseconds(500));
  ScopedCancel guard(cancel);
  (void)boxInfo(box.parts(), req);
  // The request's 500 ms end sooner than the 3 s, so its deadline must reach the health check
  // exactly, not be extended.
  EXPECT_EQ(*box.healthDeadline, *req.deadline());
}

}  // namespace
}  // namespace ombrix::api
