/*
 * Checks which handler Router picks for a method and path, and what it replies by itself when no
 * pattern fits. Requests are built in memory and answered into a recorder, so each case is a
 * direct call of the Handler with no socket. The fixture registers one table of overlapping
 * patterns whose handlers report their own pattern and captured values in response headers, and
 * the table tests read those back to learn what ran. The remaining tests build their own Router to
 * cover the catch-all root and the patterns that registration refuses.
 */
#include <gtest/gtest.h>

#include "http/escape.h"
#include "http/router.h"
#include "support/recorder.h"

namespace ombrix::http {
namespace {

using testsupport::responseRecorder;

// Splits the target at its first '?': "/v1/user/clipboard?x=1" gives the path "/v1/user/clipboard"
// and the raw query "x=1". The target itself stays undecoded.
Request makeRequest(const std::string& method, const std::string& target) {
  Request r;
  r.method = method;
  r.target = target;
  size_t q = target.find('?');
  // Without a '?', q is npos and substr takes the whole target. The path is stored decoded, so
  // "a%20b" becomes "a b"; a target that cannot be decoded leaves it empty.
  r.path = unescape(target.substr(0, q), escapeMode::path).value_or("");
  if (q != std::string::npos) r.rawQuery = target.substr(q + 1);
  return r;
}

class RouterTable : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"GET /v1/info", "POST /v1/pair", "POST /v1/power/{action}", "/v1/user/",
                          "GET /v1/files/{rest...}", "GET /v1/exact/{$}", "GET /v1/a/{x}/b", "GET /v1/a/lit/b",
                          "PUT /v1/info"}) {
      // The handler captures this string by value, so it owns the name it reports after the loop
      // has moved on.
      std::string name = p;
      // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
      // half-filled table.
      ASSERT_TRUE(router.handle(p, [name](ResponseWriter& w, Request& r) {
        std::string values;
        // Joins the captures as "action=restart;", or leaves the text empty for a pattern without
        // wildcards.
        for (const auto& [k, v] : r.pathValues) values += k + "=" + v + ";";
        w.header().set("X-Route", name);
        w.header().set("X-Values", values);
        (void)w.write("handled");
      }));
    }
    h = router.handler();
  }
  responseRecorder serve(const std::string& method, const std::string& target) {
    Request r = makeRequest(method, target);
    responseRecorder w;
    h(w, r);
    return w;
  }
  Router router;
  Handler h;
};

TEST_F(RouterTable, RoutesToTheMostSpecificPattern) {
  struct row {
    std::string method, target, route, values;
  };
  // HEAD is served by the GET pattern, and the literal "lit" beats {x}. A pattern without a method
  // takes DELETE and PROPFIND alike, and {rest...} keeps the slashes between its segments.
  for (const row& tc : {
           row{"GET", "/v1/info", "GET /v1/info", ""},
           row{"HEAD", "/v1/info", "GET /v1/info", ""},
           row{"PUT", "/v1/info", "PUT /v1/info", ""},
           row{"POST", "/v1/power/restart", "POST /v1/power/{action}", "action=restart;"},
           row{"POST", "/v1/power/a%20b", "POST /v1/power/{action}", "action=a b;"},
           row{"GET", "/v1/user/", "/v1/user/", ""},
           row{"DELETE", "/v1/user/clipboard?x=1", "/v1/user/", ""},
           row{"PROPFIND", "/v1/user/deep/er/path", "/v1/user/", ""},
           row{"GET", "/v1/a/lit/b", "GET /v1/a/lit/b", ""},
           row{"GET", "/v1/a/other/b", "GET /v1/a/{x}/b", "x=other;"},
           row{"GET", "/v1/files/a/b%20c", "GET /v1/files/{rest...}", "rest=a/b c;"},
           row{"GET", "/v1/exact/", "GET /v1/exact/{$}", ""},
       }) {
    SCOPED_TRACE(tc.method + " " + tc.target);
    auto w = serve(tc.method, tc.target);
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.sentHeader.get("X-Route"), tc.route);
    EXPECT_EQ(w.sentHeader.get("X-Values"), tc.values);
  }
}

TEST_F(RouterTable, OwnReplies) {
  struct row {
    std::string method, target;
    int status;
    std::string header, value, body;
  };
  const std::string moved = "<a href=\"/v1/user/\">Moved Permanently</a>.\n\n";
  // Allow lists HEAD beside GET, since a GET pattern serves both. An empty segment does not fill
  // {action}, so "/v1/power/" is a 404. Paths with dots or doubled slashes are redirected before
  // any lookup: "/v1/user/../../v1/nothing" gets a 301 although its destination has no route.
  // Redirects keep the query, and only the GET ones carry a body.
  for (const row& tc : {
           row{"DELETE", "/v1/info", 405, "Allow", "GET, HEAD, PUT", "Method Not Allowed\n"},
           row{"GET", "/v1/pair", 405, "Allow", "POST", "Method Not Allowed\n"},
           row{"GET", "/v1/power/x", 405, "Allow", "POST", "Method Not Allowed\n"},
           row{"GET", "/v1/nothing", 404, "Content-Type", "text/plain; charset=utf-8", "404 page not found\n"},
           row{"POST", "/v1/power/", 404, "X-Content-Type-Options", "nosniff", "404 page not found\n"},
           row{"POST", "/v1/power/a/b", 404, "Content-Type", "text/plain; charset=utf-8", "404 page not found\n"},
           row{"GET", "/v1/exact/more", 404, "Content-Type", "text/plain; charset=utf-8", "404 page not found\n"},
           row{"GET", "/v1/user", 301, "Location", "/v1/user/", moved},
           row{"POST", "/v1/user", 301, "Location", "/v1/user/", ""},
           row{"GET", "/v1/user?x=1", 301, "Location", "/v1/user/?x=1",
               "<a href=\"/v1/user/?x=1\">Moved Permanently</a>.\n\n"},
           row{"GET", "/v1/exact", 301, "Location", "/v1/exact/",
               "<a href=\"/v1/exact/\">Moved Permanently</a>.\n\n"},
           row{"GET", "/v1/../v1/info", 301, "Location", "/v1/info", "<a href=\"/v1/info\">Moved Permanently</a>.\n\n"},
           row{"POST", "/v1//pair", 301, "Location", "/v1/pair", ""},
           row{"GET", "/v1/./info?a=b", 301, "Location", "/v1/info?a=b",
               "<a href=\"/v1/info?a=b\">Moved Permanently</a>.\n\n"},
           row{"GET", "/v1/user/../../v1/nothing", 301, "Location", "/v1/nothing",
               "<a href=\"/v1/nothing\">Moved Permanently</a>.\n\n"},
           row{"HEAD", "/v1/user", 301, "Content-Type", "text/html; charset=utf-8", ""},
       }) {
    SCOPED_TRACE(tc.method + " " + tc.target);
    auto w = serve(tc.method, tc.target);
    EXPECT_EQ(w.status, tc.status);
    EXPECT_EQ(w.sentHeader.get(tc.header), tc.value);
    EXPECT_EQ(w.body, tc.body);
    // An empty X-Route shows that no registered handler ran.
    EXPECT_EQ(w.sentHeader.get("X-Route"), "");
  }
}

TEST(Router, RootPatternCatchesEverythingElse) {
  Router r;
  ASSERT_TRUE(r.handle("/", [](ResponseWriter& w, Request&) { (void)w.write("root"); }));
  ASSERT_TRUE(r.handle("GET /x", [](ResponseWriter& w, Request&) { (void)w.write("x"); }));
  auto h = r.handler();
  // POST /x falls to the root rather than getting a 405, because "/" accepts any method.
  for (auto [method, target, want] : {std::tuple{"GET", "/x", "x"}, {"POST", "/x", "root"}, {"GET", "/y/z", "root"}}) {
    Request req = makeRequest(method, target);
    responseRecorder w;
    h(w, req);
    EXPECT_EQ(w.body, want) << method << " " << target;
  }
}

TEST(Router, RejectsBadOrRepeatedPatterns) {
  Router r;
  auto none = [](ResponseWriter&, Request&) {};
  ASSERT_TRUE(r.handle("GET /a/{b}", none));
  // Clashes with the pattern above: a wildcard's name does not tell two patterns apart.
  EXPECT_FALSE(r.handle("GET /a/{c}", none));
  EXPECT_FALSE(r.handle("GET", none));
  // {$} and {rest...} are accepted only as the last segment.
  EXPECT_FALSE(r.handle("GET /a/{$}/b", none));
  EXPECT_FALSE(r.handle("GET /a/{rest...}/b", none));
  // The same path under another method is no repeat.
  EXPECT_TRUE(r.handle("POST /a/{c}", none));
}

}  // namespace
}  // namespace ombrix::http
