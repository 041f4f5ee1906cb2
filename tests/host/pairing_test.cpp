#include <gtest/gtest.h>

#include "support/fake_clock.h"

#include <future>

#include "base/json.h"
#include "host/api.h"
#include "host/control.h"
#include "host/host.h"
#include "http_fakes.h"
#include "support/log.h"
#include "support/recorder.h"

namespace ombrix::host {

using testsupport::FakeClock;
namespace {

using testsupport::memoryLog;
using testing::fakeHost;
using testsupport::fakeRequest;
using testsupport::responseRecorder;

using hostEndpoint = void (*)(const endpointParts&, http::ResponseWriter&, http::Request&);

// The agent's parts the host's endpoints reach.
struct agentRig {
  // clock must stay above state: members are built in the order they are declared, and state is
  // given a reference to the clock.
  memoryLog log;
  FakeClock clock;
  hostState state{clock};
  std::timed_mutex pairing;
  // Pointing the state at the fake host is all that connects a rig to it; the endpoints find the
  // address there.
  explicit agentRig(const std::string& hostAddress) { state.controlAddress = hostAddress; }
  responseRecorder call(hostEndpoint h, fakeRequest&& r) {
    responseRecorder w;
    // The log, state and pairing lock belong to the rig, so separate calls on one rig share them.
    // OnePairingAtATime depends on this for its lock.
    h({log, state, pairing}, w, r.req);
    return w;
  }
  std::vector<std::string> pairLines() {
    std::vector<std::string> out;
    // Taking the lines also empties the log. NameInTheLog needs that: it sends several requests
    // through one rig and reads the first line after each.
    for (auto& l : log.take())
      if (l.starts_with("pair: ")) out.push_back(l);
    return out;
  }
};

// Text that is not JSON becomes a JSON string, so comparing it with an expected object fails as an
// ordinary check and prints both sides.
json::value parse(const std::string& s) { return json::parse(s).value_or(json::value("<not JSON>")); }

fakeHost::reply answerWith(int status, std::string body) {
  return {status, std::move(body)};
}

// A PIN is exactly four ASCII digits in a JSON string. The Arabic digits are four characters but
// eight bytes in UTF-8, and are refused. A missing pin counts as a bad PIN, while a number in its
// place is a JSON error. The body with 5000 letters is well-formed and refused for its length; the
// 300-letter name in NameInTheLog still goes through.
TEST(HandlePair, RefusedBeforeTheHostIsAsked) {
  const std::pair<std::string, std::string> rows[] = {
      {R"({"pin":"123"})", "pin must be 4 digits"},
      {R"({"pin":"12345"})", "pin must be 4 digits"},
      {R"({"pin":"12a4"})", "pin must be 4 digits"},
      {R"({"pin":" 1234"})", "pin must be 4 digits"},
      {R"({"pin":"١٢٣٤"})", "pin must be 4 digits"},
      {R"({"name":"Mac"})", "pin must be 4 digits"},
      {"pin=1234", "invalid JSON"},
      {R"({"pin":1234})", "invalid JSON"},
      {R"({"pin":"1234","name":"Mac")", "invalid JSON"},
      {R"({"pin":"1234","name":")" + std::string(5000, 'a') + R"("})", "invalid JSON"},
  };
  // The host would accept any PIN, so a request that slipped past the checks would come back as
  // 200 and fail the test.
  fakeHost host([](const testing::seenRequest&) { return answerWith(200, R"({"paired":true})"); });
  agentRig rig(host.address);
  for (const auto& [body, want] : rows) {
    // Cut to 60 bytes so that the row with 5000 letters does not flood the output of a failure.
    SCOPED_TRACE(body.substr(0, 60));
    auto w = rig.call(&handlePair, fakeRequest("POST", body));
    EXPECT_EQ(w.status, 400);
    EXPECT_EQ(w.body, json::encode(json::object{{"error", want}}) + "\n");
    EXPECT_EQ(w.header().get("Content-Type"), "application/json");
  }
  // Refused requests leave no trace in the log either: the first "pair: " line is written once the
  // PIN has passed.
  EXPECT_TRUE(host.seen().empty());
  EXPECT_TRUE(rig.pairLines().empty());
}

TEST(HandlePair, TheHostGetsOnlyThePinAndTheAddress) {
  fakeHost host([](const testing::seenRequest&) { return answerWith(200, R"({"paired":true})"); });
  agentRig rig(host.address);
  auto w = rig.call(&handlePair,
                    fakeRequest("POST", R"({"pin":"0000","name":"Anna's MacBook","target":"desktop"})"));
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(parse(w.body), parse(R"({"paired":true})"));
  auto seen = host.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/pin");
  EXPECT_EQ(seen[0].contentType, "application/json");
  // The ip is taken from the connection, without its port, and not from the body. Name and target
  // stay with the agent, where the name is used for the log.
  EXPECT_EQ(parse(seen[0].body), parse(R"({"pin":"0000","ip":"10.77.0.2"})"));
  EXPECT_EQ(rig.pairLines(), (std::vector<std::string>{"pair: request from 10.77.0.2 (\"Anna's MacBook\")",
                                                       "pair: result for 10.77.0.2: true"}));
}

TEST(HandlePair, NameInTheLog) {
  const std::pair<std::string, std::string> rows[] = {
      {R"({"pin":"1234"})", "\"Mac\""},
      {R"({"pin":"1234","name":""})", "\"Mac\""},
      {R"({"pin":"1234","name":")" + std::string(300, 'n') + R"("})", "\"" + std::string(128, 'n') + "\""},
      // Cut inside a character: the quoting shows the stray byte.
      {R"({"pin":"1234","name":")" + std::string(127, 'n') + "é\"}", "\"" + std::string(127, 'n') + "\\xc3\""},
  };
  fakeHost host([](const testing::seenRequest&) { return answerWith(200, R"({"paired":true})"); });
  agentRig rig(host.address);
  for (const auto& [body, quoted] : rows) {
    rig.call(&handlePair, fakeRequest("POST", body));
    auto lines = rig.pairLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "pair: request from 10.77.0.2 (" + quoted + ")");
  }
}

// GCC 12 takes the table's strings for uninitialized where it destroys them; they are not.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TEST(HandlePair, TheHostsVerdict) {
  struct row {
    fakeHost::reply host;
    int status;
    std::string reply;
    std::string logged;  // the line after "pair: request ..."
  };
  const row rows[] = {
      {{200, R"({"paired":true})"}, 200, R"({"paired":true})", "pair: result for 10.77.0.2: true"},
      {{200, R"({"paired":false})"}, 200, R"({"paired":false})", "pair: result for 10.77.0.2: false"},
      {{200, R"({"paired":false,"error":""})"}, 200, R"({"paired":false})", "pair: result for 10.77.0.2: false"},
      {{400, R"({"paired":false,"error":"wrong PIN, try again"})"}, 502, R"({"error":"wrong PIN, try again"})",
       "pair: Ombrix Host: wrong PIN, try again"},
      // The host's status is not what decides.
      {{500, R"({"paired":true,"extra":1})"}, 200, R"({"paired":true})", "pair: result for 10.77.0.2: true"},
      {{404, R"({})"}, 200, R"({"paired":false})", "pair: result for 10.77.0.2: false"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.host.body);
    fakeHost host([&](const testing::seenRequest&) { return row.host; });
    agentRig rig(host.address);
    auto w = rig.call(&handlePair, fakeRequest("POST", R"({"pin":"4321"})"));
    EXPECT_EQ(w.status, row.status);
    EXPECT_EQ(parse(w.body), parse(row.reply));
    EXPECT_EQ(rig.pairLines(), (std::vector<std::string>{"pair: request from 10.77.0.2 (\"Mac\")", row.logged}));
  }
}
#pragma GCC diagnostic pop

TEST(HandlePair, AReplyThatIsNotJSONIsAnError) {
  fakeHost host([](const testing::seenRequest&) { return answerWith(200, "<html>busy</html>"); });
  agentRig rig(host.address);
  auto w = rig.call(&handlePair, fakeRequest("POST", R"({"pin":"4321"})"));
  // The host answered 200 here, so a reply that cannot be read is reported as a fault of the host
  // and not taken for a refusal to pair, which would be 200 with paired false. The wording of the
  // error is left open.
  EXPECT_EQ(w.status, 502);
  auto err = parse(w.body).as_object().at("error").as_string();
  EXPECT_FALSE(err.empty());
}

TEST(HandlePair, HostDown) {
  // The connection itself fails here, unlike a host that answers with an error. Only this case
  // gets the "not answering" prefix.
  agentRig rig(testing::kNobodyListens);
  auto w = rig.call(&handlePair, fakeRequest("POST", R"({"pin":"4321"})"));
  EXPECT_EQ(w.status, 502);
  std::string err(parse(w.body).as_object().at("error").as_string());
  EXPECT_TRUE(err.starts_with("Ombrix Host is not answering: ")) << err;
  // Something must follow the prefix, so the cause of the failed connection is not lost.
  EXPECT_GT(err.size(), std::string("Ombrix Host is not answering: ").size());
  auto lines = rig.pairLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "pair: Ombrix Host: " + err);
}

TEST(HandlePair, OnePairingAtATime) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  fakeHost host([released](const testing::seenRequest&) {
    released.wait_for(std::chrono::seconds(20));
    return answerWith(200, R"({"paired":true})");
  });
  agentRig rig(host.address);
  auto first = std::async(std::launch::async,
                          [&] { return rig.call(&handlePair, fakeRequest("POST", R"({"pin":"1111"})")); });
  ASSERT_TRUE(host.waitSeen(1));
  auto second = rig.call(&handlePair, fakeRequest("POST", R"({"pin":"2222"})"));
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(parse(second.body), parse(R"({"error":"pairing already in progress"})"));
  // A bad PIN is refused before the lock, so it is not a 409.
  auto bad = rig.call(&handlePair, fakeRequest("POST", R"({"pin":"22"})"));
  EXPECT_EQ(bad.status, 400);
  release.set_value();
  EXPECT_EQ(first.get().status, 200);
  EXPECT_EQ(host.seen().size(), 1u);
  // Released after the reply: the next one goes through.
  EXPECT_EQ(rig.call(&handlePair, fakeRequest("POST", R"({"pin":"3333"})")).status, 200);
}

// GCC 12 takes the table's strings for uninitialized where it destroys them; they are not.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TEST(HandleUnpair, Cases) {
  struct row {
    std::string body;
    fakeHost::reply host;
    int status;
    std::string reply;
    std::string sentName;  // empty: the host is not asked
    std::vector<std::string> logged;
  };
  const row rows[] = {
      {"not json", {}, 400, R"({"error":"name is required"})", "", {}},
      {"{}", {}, 400, R"({"error":"name is required"})", "", {}},
      {R"({"name":""})", {}, 400, R"({"error":"name is required"})", "", {}},
      {R"({"name":7})", {}, 400, R"({"error":"name is required"})", "", {}},
      {R"({"name":"10.77.0.2"})", {200, R"({"removed":2})"}, 200, R"({"removed":2})", "10.77.0.2",
       {"pair: removed 2 client(s) named \"10.77.0.2\" by request from 10.77.0.2:51234"}},
      {R"({"name":"ghost"})", {200, R"({"removed":0})"}, 200, R"({"removed":0})", "ghost",
       {"pair: removed 0 client(s) named \"ghost\" by request from 10.77.0.2:51234"}},
      {R"({"name":"x"})", {500, R"({"removed":0,"error":"save clients: disk full"})"}, 502,
       R"({"error":"save clients: disk full"})", "x", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.body);
    fakeHost host([&](const testing::seenRequest&) { return row.host; });
    agentRig rig(host.address);
    auto w = rig.call(&handleUnpair, fakeRequest("POST", row.body));
    EXPECT_EQ(w.status, row.status);
    EXPECT_EQ(parse(w.body), parse(row.reply));
    auto seen = host.seen();
    if (row.sentName.empty()) {
      EXPECT_TRUE(seen.empty());
      continue;
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/unpair");
    EXPECT_EQ(parse(seen[0].body), (json::value(json::object{{"name", row.sentName}})));
    EXPECT_EQ(rig.pairLines(), row.logged);
  }
}
#pragma GCC diagnostic pop

TEST(HandleUnpairAll, SendsTheEmptyName) {
  fakeHost host([](const testing::seenRequest&) { return answerWith(200, R"({"removed":3})"); });
  agentRig rig(host.address);
  // The body is not JSON, which this endpoint accepts because the request needs no details.
  auto w = rig.call(&handleUnpairAll, fakeRequest("POST", "ignored"));
  EXPECT_EQ(w.status, 200);
  // The count of 3 from the host appears neither in the reply nor in the log line.
  EXPECT_EQ(parse(w.body), parse(R"({"ok":true})"));
  auto seen = host.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(parse(seen[0].body), parse(R"({"name":""})"));
  EXPECT_EQ(rig.pairLines(), std::vector<std::string>{"pair: all clients unpaired by request from 10.77.0.2:51234"});

  agentRig down(testing::kNobodyListens);
  auto d = down.call(&handleUnpairAll, fakeRequest("POST"));
  EXPECT_EQ(d.status, 502);
  EXPECT_TRUE(std::string(parse(d.body).as_object().at("error").as_string()).starts_with("Ombrix Host is not answering: "));
}

TEST(Relays, QueryPassedUnchangedAndStatusAlways200) {
  struct row {
    hostEndpoint handler;
    std::string query;
    std::string wantTarget;
    std::string contentType;
  };
  // %20 and + both stand for a space in a query, so decoding and encoding it again would change
  // one of them; the row with both shows that the text is copied as it is. With no query the
  // question mark is still sent.
  const row rows[] = {
      {&handleHostLog, "lines=50&grep=a%20b+c", "/log?lines=50&grep=a%20b+c", "text/plain; charset=utf-8"},
      {&handleHostLog, "", "/log?", "text/plain; charset=utf-8"},
      {&handleHostVideoTest, "frames=10", "/video-test?frames=10", "application/json"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.wantTarget);
    fakeHost host([](const testing::seenRequest&) { return answerWith(404, "no such thing\n"); });
    agentRig rig(host.address);
    auto w = rig.call(row.handler, fakeRequest("GET", "", row.query));
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.body, "no such thing\n");
    // The type is set by the endpoint: the same plain text from the host is labelled JSON when it
    // comes through the video test.
    EXPECT_EQ(w.header().get("Content-Type"), row.contentType);
    auto seen = host.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, row.wantTarget);
  }
}

// When the host cannot be reached, both relays answer in plain text, even the video test, whose
// normal replies are labelled JSON. A caller has to look at the status before parsing.
TEST(Relays, HostDownIsPlainText502) {
  for (auto h : {&handleHostLog, &handleHostVideoTest}) {
    agentRig rig(testing::kNobodyListens);
    auto w = rig.call(h, fakeRequest("GET", "", "lines=5"));
    EXPECT_EQ(w.status, 502);
    EXPECT_TRUE(w.body.starts_with("Ombrix Host is not answering: ")) << w.body;
    EXPECT_TRUE(w.body.ends_with("\n"));
    EXPECT_EQ(w.header().get("Content-Type"), "text/plain; charset=utf-8");
  }
}

// The reply has either health or health_error, not both, and the status is 200 in the first two
// cases, so the agent's own view of the host can be read while the host is down.
TEST(HandleDebugHost, SnapshotWithHealthOrItsError) {
  fakeHost host([](const testing::seenRequest&) {
    return answerWith(200, R"({"paired_clients":2,"version":"0.10.3"})");
  });
  agentRig up(host.address);
  auto w = up.call(&handleDebugHost, fakeRequest("GET"));
  EXPECT_EQ(w.status, 200);
  auto o = parse(w.body).as_object();
  EXPECT_EQ(o.at("health"), parse(R"({"paired_clients":2,"version":"0.10.3"})"));
  EXPECT_FALSE(o.contains("health_error"));
  EXPECT_EQ(host.seen().at(0).target, "/health");

  agentRig down(testing::kNobodyListens);
  auto d = down.call(&handleDebugHost, fakeRequest("GET"));
  EXPECT_EQ(d.status, 200);
  auto od = parse(d.body).as_object();
  for (const char* k : {"embedded", "running", "starts"}) EXPECT_TRUE(od.contains(k)) << k;
  EXPECT_FALSE(od.contains("health"));
  ASSERT_TRUE(od.contains("health_error"));
  EXPECT_FALSE(od.at("health_error").as_string().empty());

  // [1,2] is valid JSON but no object, so it must end up in health_error and not be passed on as
  // health.
  fakeHost garbled([](const testing::seenRequest&) { return answerWith(200, "[1,2]"); });
  agentRig bad(garbled.address);
  auto b = bad.call(&handleDebugHost, fakeRequest("GET"));
  EXPECT_TRUE(std::string(parse(b.body).as_object().at("health_error").as_string()).starts_with("health: "));
}

}  // namespace
}  // namespace ombrix::host

namespace ombrix::host {
namespace {

TEST(HostHealth, AHostThatHangsIsGivenUpOn) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The host would answer {} after 30 s, which would count as a success. The call can fail only if
  // it gives up earlier by itself, as the background context has no deadline.
  testing::fakeHost host([released](const testing::seenRequest&) {
    released.wait_for(std::chrono::seconds(30));
    return testing::fakeHost::reply{200, "{}"};
  });
  auto got = hostHealth(Context::background(), host.address);
  // Set before the ASSERT, which may leave the test: the waiting host handler can then finish at
  // once and not after its 30 s.
  release.set_value();
  ASSERT_FALSE(got);
  EXPECT_FALSE(got.error().text().empty());
}

TEST(HostHealth, CallersContextEndsTheCall) {
  auto [ctx, cancel] = withCancel(Context::background());
  cancel();
  // The host is up and ready to answer, so the three failures below come from the context that was
  // cancelled before the calls.
  testing::fakeHost host([](const testing::seenRequest&) { return testing::fakeHost::reply{200, "{}"}; });
  EXPECT_FALSE(hostHealth(ctx, host.address));
  EXPECT_FALSE(hostSubmitPIN(ctx, "1234", "10.77.0.2", host.address));
  EXPECT_FALSE(hostUnpair(ctx, "", host.address));
}

}  // namespace
}  // namespace ombrix::host
