/*
 * Checks the HTTP helpers: JSON replies go to a recorder and are compared byte for byte, a body is
 * read from a string under a size cap, and query and header lookups run on plain objects. Each
 * test builds its own request, recorder or header, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "http/write_json.h"
#include "support/recorder.h"

namespace ombrix {
namespace {

using testsupport::responseRecorder;

TEST(WriteJSON, EncodesWithGoEscapingMemberOrderAndAFinalLineFeed) {
  struct row {
    json::value v;
    std::string want;
  };
  json::object ordered;
  // The keys are added out of alphabetical order, so the expected text shows that members keep
  // insertion order.
  ordered["zeta"] = 1;
  ordered["alpha"] = true;
  ordered["mid"] = nullptr;
  for (const row& tc : {
           row{json::object{{"error", "a<b>&c"}}, "{\"error\":\"a\\u003cb\\u003e\\u0026c\"}\n"},
           row{ordered, "{\"zeta\":1,\"alpha\":true,\"mid\":null}\n"},
           row{json::array{1.5, "x", json::array{}}, "[1.5,\"x\",[]]\n"},
       }) {
    responseRecorder w;
    writeJSON(w, 202, tc.v);
    EXPECT_EQ(w.status, 202);
    EXPECT_EQ(w.sentHeader.get("Content-Type"), "application/json");
    EXPECT_EQ(w.body, tc.want);
  }
}

TEST(WriteJSON, ErrorObjectHasTheSingleMemberError) {
  responseRecorder w;
  writeError(w, 403, "not on the box link");
  EXPECT_EQ(w.status, 403);
  EXPECT_EQ(w.sentHeader.get("content-type"), "application/json");
  EXPECT_EQ(w.body, "{\"error\":\"not on the box link\"}\n");
}

TEST(RequestReadBody, CapAndQuery) {
  // The limit is inclusive: 4 bytes pass a limit of 4, 5 do not. A contentLength of -1 gives no
  // size in advance, so that row must fail on the bytes actually read.
  struct row {
    std::string body;
    int64_t contentLength;
    size_t limit;
    bool ok;
  };
  for (const row& tc : {row{"abcd", 4, 4, true}, row{"abcde", 5, 4, false}, row{"abcde", -1, 4, false},
                        row{"", 0, 0, true}, row{"ab", -1, 1024, true}}) {
    SCOPED_TRACE(tc.body + " limit " + std::to_string(tc.limit));
    testsupport::stringBody b(tc.body);
    http::Request r;
    r.contentLength = tc.contentLength;
    r.body = &b;
    auto got = r.readBody(tc.limit);
    ASSERT_EQ(got.has_value(), tc.ok);
    if (tc.ok) EXPECT_EQ(*got, tc.body);
    else EXPECT_EQ(got.error().text(), "http: request body too large");
    EXPECT_EQ(b.tooLarge, !tc.ok);
  }
}

TEST(RequestQuery, FirstDecodedValue) {
  http::Request r;
  // The first a wins, + decodes to a space and %21 to an exclamation mark. A pair with a semicolon
  // or the bad escape %zz reads as empty, just like a missing name.
  r.rawQuery = "a=1&b=x+y%21&a=2&c&bad;=3&d=%zz&e=";
  EXPECT_EQ(r.queryValue("a"), "1");
  EXPECT_EQ(r.queryValue("b"), "x y!");
  EXPECT_EQ(r.queryValue("c"), "");
  EXPECT_EQ(r.queryValue("bad;"), "");
  EXPECT_EQ(r.queryValue("d"), "");
  EXPECT_EQ(r.queryValue("missing"), "");
}

TEST(HeaderFields, CaseInsensitiveAndCanonical) {
  http::Header h;
  h.add("x-ombrix-token", "a");
  h.add("X-OMBRIX-TOKEN", "b");
  h.add("content-type", "text/plain");
  EXPECT_EQ(h.get("X-Ombrix-Token"), "a");
  EXPECT_EQ(h.values("x-ombrix-token"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(h.fields()[0].first, "X-Ombrix-Token");
  // Both old values go, and the new field ends up behind Content-Type, as the front() check shows.
  h.set("X-Ombrix-Token", "c");
  EXPECT_EQ(h.values("x-ombrix-token"), (std::vector<std::string>{"c"}));
  EXPECT_EQ(h.fields().front().first, "Content-Type");
  h.del("CONTENT-TYPE");
  EXPECT_FALSE(h.has("content-type"));
  // A space is not legal in a field name, so the key comes back unchanged.
  EXPECT_EQ(http::canonicalHeaderKey("weird key"), "weird key");
}

}  // namespace
}  // namespace ombrix
