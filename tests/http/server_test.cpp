/*
 * Runs a real server on loopback and checks it from the client's side: raw bytes go in, and the
 * tests look at the reply text, at whether the connection stays open and at what the handler saw.
 * Handlers run on the server's threads and report through captured locals, events and atomics;
 * these are declared before the server, so they are destroyed after it. A connection gathers what
 * it has read in one string and notices a close only while reading, so a test first waits for a
 * marker or for the close and then checks. Limits and time-outs are made small through
 * serverOptions before the server is built.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "base/event.h"
#include "http/client.h"
#include "http/server_fixture.h"
#include "http/write_json.h"

namespace ombrix::http {
namespace {

using namespace std::chrono_literals;
using testsupport::memoryLog;
using testsupport::rawConn;
using testsupport::testServer;

// Sends the request back: the body as the body, the rest in X- headers, so that a test can wait
// for "X-Path: /b" and know which request was answered. A body that fails to read, or is over 1
// MiB, gives 413 with the error's text; the trailer case further down relies on that status.
Handler echoHandler() {
  return [](ResponseWriter& w, Request& r) {
    auto body = r.readBody(1 << 20);
    if (!body) {
      w.writeHeader(413);
      (void)w.write(body.error().text());
      return;
    }
    w.header().set("X-Method", r.method);
    w.header().set("X-Path", r.path);
    w.header().set("X-Query", r.queryValue("q"));
    (void)w.write(*body);
  };
}

// Both requests go out in one write, so the second may already be with the server while the first
// is handled. It must be kept for the next round and not be taken for part of the five-byte body.
TEST(Server, KeepAliveServesSeveralRequestsOnOneConnection) {
  testServer s(echoHandler());
  rawConn c(s.port);
  ASSERT_TRUE(c.connected);
  ASSERT_TRUE(c.send("POST /one?q=a%20b HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"
                     "GET /two HTTP/1.1\r\nHost: x\r\n\r\n"));
  // The marker belongs to the second reply, and readUntil returns all that has arrived on the
  // connection, so the first reply is in the same string.
  std::string got = c.readUntil("X-Path: /two");
  EXPECT_NE(got.find("X-Path: /one"), std::string::npos) << got;
  EXPECT_NE(got.find("X-Query: a b"), std::string::npos) << got;
  EXPECT_NE(got.find("Content-Length: 5\r\n"), std::string::npos) << got;
  EXPECT_NE(got.find("\r\n\r\nhello"), std::string::npos) << got;
  EXPECT_NE(got.find("X-Path: /two"), std::string::npos) << got;
  // The flag is set by a read that meets the end, so this says that no close had arrived by the
  // time the second reply was read.
  EXPECT_FALSE(c.closed);
}

TEST(Server, WhetherTheConnectionIsKept) {
  // The handler never reads the body: a small one is drained, a large one closes the connection.
  testServer s([](ResponseWriter& w, Request& r) { (void)w.write("seen " + r.path); });
  // kept says whether the same socket must still serve a second request after the reply to the
  // first.
  struct row {
    std::string name, request;
    bool kept;
  };
  for (const row& tc : {
           row{"small unread body", "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n0123456789", true},
           row{"large unread body",
               "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 400000\r\n\r\n" + std::string(400000, 'b'), false},
           row{"client asks to close", "GET /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", false},
           row{"HTTP/1.0", "GET /a HTTP/1.0\r\n\r\n", false},
           row{"HTTP/1.0 keep-alive", "GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
           // The field is a list of tokens: a token that merely contains the word does not count.
           row{"token containing close", "GET /a HTTP/1.1\r\nHost: x\r\nConnection: x-closer\r\n\r\n", true},
           row{"close in a list", "GET /a HTTP/1.1\r\nHost: x\r\nConnection: Upgrade ,  CLOSE\r\n\r\n", false},
           row{"close in a second field", "GET /a HTTP/1.1\r\nHost: x\r\nConnection: te\r\nConnection: close\r\n\r\n",
               false},
           row{"HTTP/1.0 token containing keep-alive", "GET /a HTTP/1.0\r\nConnection: no-keep-alive\r\n\r\n", false},
       }) {
    // One server serves all the rows, and each row has its own connection, so a connection closed
    // in one row has no effect on the next.
    SCOPED_TRACE(tc.name);
    rawConn c(s.port);
    ASSERT_TRUE(c.send(tc.request));
    c.readUntil("seen /a");
    if (tc.kept) {
      // A connection that merely looks open proves little; an answer to a second request on it
      // does. That also shows the unread ten-byte body was removed, since its digits would
      // otherwise stand before the GET.
      ASSERT_TRUE(c.send("GET /b HTTP/1.1\r\nHost: x\r\n\r\n"));
      EXPECT_NE(c.readUntil("seen /b").find("seen /b"), std::string::npos) << c.data();
    } else {
      EXPECT_TRUE(c.waitClosed(5s));
      // The server has to announce the close as well as do it. The message is cut to 300
      // characters to keep a failure readable.
      EXPECT_NE(c.data().find("Connection: close\r\n"), std::string::npos) << c.data().substr(0, 300);
    }
  }
}

// Two chunks of 3 and 4 bytes must reach the handler as one body of 7, without the size lines. The
// reply is small and so not chunked, which is why the joined text can be looked for right after
// the blank line.
TEST(Server, ChunkedRequestBodyIsReadThrough) {
  testServer s(echoHandler());
  rawConn c(s.port);
  ASSERT_TRUE(c.send("PUT /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n"));
  std::string got = c.readUntil("abcdefg");
  EXPECT_NE(got.find("HTTP/1.1 200 OK"), std::string::npos) << got;
  EXPECT_NE(got.find("\r\n\r\nabcdefg"), std::string::npos) << got;
}

// Tries the cap of 16 bytes from both sides, 16 and 17, for a body whose length is declared and
// for one whose length shows only as its chunks arrive.
TEST(Server, BodyCap) {
  struct row {
    size_t size;
    bool chunked;
    bool fits;
  };
  for (const row& tc : {row{16, false, true}, row{17, false, false}, row{16, true, true}, row{17, true, false},
                        row{4000, true, false}}) {
    SCOPED_TRACE(std::to_string(tc.size) + (tc.chunked ? " chunked" : ""));
    // The handler writes this by reference for every request it serves, so it holds the outcome of
    // the last one.
    std::string seen;
    testServer s([&](ResponseWriter& w, Request& r) {
      auto b = r.readBody(16);
      seen = b ? "ok" : b.error().text();
      writeJSON(w, b ? 200 : 400, json::object{{"n", b ? b->size() : 0}});
    });
    rawConn c(s.port);
    std::string body(tc.size, 'x');
    std::string req = "POST /p HTTP/1.1\r\nHost: x\r\n";
    if (tc.chunked) {
      char size[16];
      // Chunk sizes are hexadecimal: 16 is sent as "10", 17 as "11" and 4000 as "fa0".
      std::snprintf(size, sizeof size, "%zx", body.size());
      req += "Transfer-Encoding: chunked\r\n\r\n" + std::string(size) + "\r\n" + body + "\r\n0\r\n\r\n";
    } else {
      req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    // Sent along with the first request, this one has no body. It is answered with n = 0 if the
    // connection is kept, and must not be reached if the first body was too large.
    req += "GET /next HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_TRUE(c.send(req));
    if (tc.fits) {
      // The connection stays usable: the second request is answered too.
      std::string got = c.readUntil("\"n\":0");
      // By now the second request has run as well, and its empty body also gives "ok"; that the
      // first body fitted is shown by the n of 16 below.
      EXPECT_EQ(seen, "ok");
      EXPECT_NE(got.find("{\"n\":16}\n"), std::string::npos) << got;
      EXPECT_NE(got.find("{\"n\":0}\n"), std::string::npos) << got;
    } else {
      EXPECT_TRUE(c.waitClosed(5s));
      // If the request behind the refused body had been handled, it would have overwritten this
      // text with "ok".
      EXPECT_EQ(seen, "http: request body too large");
      EXPECT_NE(c.data().find("HTTP/1.1 400 Bad Request"), std::string::npos) << c.data();
      EXPECT_NE(c.data().find("Connection: close"), std::string::npos) << c.data();
    }
  }
}

// A chunk-size line and the trailers are held whole while they arrive: both are bounded.
TEST(Server, LongChunkLinesAndTrailersFailTheBody) {
  // Shared by all the rows, as the server is; it is cleared before each one so that a result left
  // from the row before cannot pass for a new one.
  std::string seen;
  testServer s([&](ResponseWriter& w, Request& r) {
    auto b = r.readBody(1 << 20);
    seen = b ? "body " + *b : b.error().text();
    (void)w.write(seen);
  });
  std::string manyTrailers;
  // Lines of 508 or 509 bytes, 10,170 in all: no single line is long, so it is their sum that has
  // to be bounded.
  for (int i = 0; i < 20; ++i) manyTrailers += "X-T" + std::to_string(i) + ": " + std::string(500, 't') + "\r\n";
  struct row {
    std::string name, chunks, want;
  };
  // The sizes lie well to either side of the limits, so the rows show that limits exist without
  // fixing their exact values.
  for (const row& tc : {
           row{"extension of 3 KiB", "5;x=" + std::string(3000, 'e') + "\r\nhello\r\n0\r\n\r\n", "body hello"},
           row{"extension of 1 MiB", "5;x=" + std::string(1 << 20, 'e') + "\r\nhello\r\n0\r\n\r\n",
               "http: chunk line or trailer too long"},
           row{"a few trailers", "5\r\nhello\r\n0\r\nX-A: 1\r\nX-B: 2\r\n\r\n", "body hello"},
           row{"10 KB of trailers", "5\r\nhello\r\n0\r\n" + manyTrailers + "\r\n", "http: chunk line or trailer too long"},
       }) {
    SCOPED_TRACE(tc.name);
    seen.clear();
    rawConn c(s.port);
    // The server may refuse the long line while much of it is still unsent. Sending while reading
    // lets the test pick up the reply without first having to get the whole request out.
    c.sendWhileReading("POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + tc.chunks);
    EXPECT_NE(c.readUntil(tc.want).find(tc.want), std::string::npos) << c.data().substr(0, 300);
    EXPECT_EQ(seen, tc.want);
  }
}

// Chunk lines must end in CRLF; one ending in a bare line feed is a malformed body, answered at once,
// whether the handler reads the body or leaves it to the server.
TEST(Server, ChunkLinesWithBareLineFeedsGet400) {
  // The body is parsed on two paths: by the handler's readBody, or by the server when it clears
  // away what the handler left. Both must find the fault in the framing.
  for (bool reads : {true, false}) {
    testServer s([reads](ResponseWriter& w, Request& r) {
      if (reads) {
        // The error comes back as a value, so the handler can still choose the status and send a
        // proper reply.
        auto b = r.readBody(1 << 20);
        if (!b) return writeError(w, 400, b.error().text());
      }
      (void)w.write("read");
    });
    // The bare line feed stands in a different place each time: after every line, after the
    // chunk's data, and after a trailer field.
    for (std::string chunks : {"5\nhello\n0\n\n", "5\r\nhello\n0\r\n\r\n", "5\r\nhello\r\n0\r\nX-T: 1\n\r\n"}) {
      SCOPED_TRACE(std::string(reads ? "handler reads: " : "server drains: ") + chunks);
      rawConn c(s.port);
      ASSERT_TRUE(c.send("POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks));
      EXPECT_TRUE(c.waitClosed(5s));
      // A handler that did not read the body has made its reply already, so its 200 stands. The
      // connection must close in both cases, because where the next request would begin is
      // unknown.
      if (reads) EXPECT_NE(c.data().find("HTTP/1.1 400 Bad Request"), std::string::npos) << c.data();
      else EXPECT_NE(c.data().find("HTTP/1.1 200 OK"), std::string::npos) << c.data();
      EXPECT_NE(c.data().find("Connection: close"), std::string::npos) << c.data();
    }
  }
}

// A handler that says "Connection: close" (a refusal) has its reply sent at once and the connection
// closed; the server reads no more of the body, even one that has stalled or never ends.
TEST(Server, ReplyThatClosesDoesNotWaitForTheBody) {
  // The handler sets the header itself and leaves the body alone. Without that header the server
  // might read on, to save the connection for a next request.
  testServer s([](ResponseWriter& w, Request&) {
    w.header().set("Connection", "close");
    writeError(w, 403, "refused");
  });
  for (std::string framing : {"Content-Length: 10000000", "Transfer-Encoding: chunked"}) {
    SCOPED_TRACE(framing);
    rawConn c(s.port);
    // Both bodies stop far short of what they announce: 100,000 bytes of 10,000,000, and 1,000
    // bytes of a chunk of hexadecimal 100000, which is 1,048,576. A server that waited for the
    // rest would run past the three seconds below.
    std::string start = framing.starts_with("Content") ? std::string(100000, 'b') : "100000\r\n" + std::string(1000, 'b');
    ASSERT_TRUE(c.send("POST /up HTTP/1.1\r\nHost: x\r\n" + framing + "\r\n\r\n" + start));
    // The client sends nothing more and keeps its side open.
    EXPECT_TRUE(c.waitClosed(3s));
    // Waiting for the close also gathered the reply, so it can be checked here without another
    // read.
    EXPECT_TRUE(c.data().starts_with("HTTP/1.1 403 Forbidden\r\n")) << c.data();
    EXPECT_NE(c.data().find("Connection: close\r\n"), std::string::npos) << c.data();
    EXPECT_NE(c.data().find("{\"error\":\"refused\"}\n"), std::string::npos) << c.data();
  }
}

// When a socket is closed with input still unread, TCP commonly sends a reset, and a reset can
// destroy a reply the client has not read yet. The 413 must get through although most of the
// upload is still on its way.
TEST(Server, RefusedUploadStillSeesItsReply) {
  testServer s([](ResponseWriter& w, Request& r) {
    auto b = r.readBody(16);
    writeError(w, b ? 200 : 413, b ? "ok" : b.error().text());
  });
  rawConn c(s.port);
  std::string body(8 << 20, 'u');
  // The client goes on sending what nobody reads any more.
  c.sendWhileReading("PUT /up HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                     body);
  // The marker is the end of the JSON body, so the whole reply is in hand once it is found.
  std::string got = c.readUntil("too large\"}\n");
  EXPECT_TRUE(got.starts_with("HTTP/1.1 413 Request Entity Too Large\r\n")) << got.substr(0, 200);
  EXPECT_NE(got.find("{\"error\":\"http: request body too large\"}\n"), std::string::npos) << got.substr(0, 400);
}

TEST(Server, FramingOfReplies) {
  // Small replies carry a Content-Length; flushed or large ones are chunked; HEAD has no body.
  testServer s([](ResponseWriter& w, Request& r) {
    // Each path shows one way of writing a reply. The checks inside the handler run on a server
    // thread and count as failures of this test.
    if (r.path == "/small") {
      (void)w.write("tiny");
    } else if (r.path == "/flushed") {
      (void)w.write("part1-");
      (void)w.flush();
      (void)w.write("part2");
    } else if (r.path == "/large") {
      (void)w.write(std::string(10000, 'z'));
    } else if (r.path == "/nobody") {
      // A 204 reply has no body, so the write has to report failure instead of sending a byte that
      // the client would take for the start of the next reply.
      w.writeHeader(204);
      EXPECT_FALSE(w.write("x"));
    } else if (r.path == "/typed") {
      // A type set by the handler is kept, even where the content is plainly text; the other paths
      // set none and get the server's choice.
      w.header().set("Content-Type", "image/png");
      (void)w.write("not really a picture");
    } else if (r.path == "/declared") {
      // With 3 bytes declared, a write of 4 must fail as a whole. The body expected for this path
      // is exactly "abc", so nothing of "four" may have gone out before the refusal.
      w.header().set("Content-Length", "3");
      EXPECT_FALSE(w.write("four"));
      (void)w.write("abc");
    }
  });
  // chunked says whether the reply's body has to be decoded before it is compared. A path appears
  // in several rows where more than one header of its reply is checked.
  struct row {
    std::string method, path, expectHeader, expectBody;
    bool chunked;
  };
  for (const row& tc : {
           row{"GET", "/small", "Content-Length: 4\r\n", "tiny", false},
           row{"GET", "/small", "Content-Type: text/plain; charset=utf-8\r\n", "tiny", false},
           row{"GET", "/large", "Content-Type: text/plain; charset=utf-8\r\n", std::string(10000, 'z'), true},
           row{"GET", "/flushed", "Transfer-Encoding: chunked\r\n", "part1-part2", true},
           row{"GET", "/large", "Transfer-Encoding: chunked\r\n", std::string(10000, 'z'), true},
           row{"HEAD", "/small", "Content-Length: 4\r\n", "", false},
           row{"GET", "/typed", "Content-Type: image/png\r\n", "not really a picture", false},
           row{"GET", "/nobody", "HTTP/1.1 204 No Content\r\n", "", false},
           row{"GET", "/declared", "Content-Length: 3\r\n", "abc", false},
       }) {
    SCOPED_TRACE(tc.method + " " + tc.path);
    rawConn c(s.port);
    // Asking for the close makes the end of the stream mark the end of the reply, so even a body
    // with wrong framing is collected whole and no byte too many goes unnoticed.
    ASSERT_TRUE(c.send(tc.method + " " + tc.path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    ASSERT_TRUE(c.waitClosed(5s));
    std::string got = c.data();
    EXPECT_NE(got.find(tc.expectHeader), std::string::npos) << got;
    EXPECT_NE(got.find("Date: "), std::string::npos) << got;
    size_t bodyAt = got.find("\r\n\r\n");
    ASSERT_NE(bodyAt, std::string::npos);
    // The first blank line ends the header; 4 is the length of its two CRLFs.
    std::string body = got.substr(bodyAt + 4);
    if (tc.chunked) {
      std::string plain;
      std::string_view rest = body;
      // Joins the chunks. For "6\r\npart1-\r\n" the line ends at 1, the size is 6, the data starts
      // at 1 + 2 = 3, and 1 + 2 + 6 + 2 = 11 bytes are dropped to reach the next size line. A size
      // of 0 ends the loop.
      for (;;) {
        size_t eol = rest.find("\r\n");
        ASSERT_NE(eol, std::string_view::npos) << body;
        size_t n = std::stoul(std::string(rest.substr(0, eol)), nullptr, 16);
        if (n == 0) break;
        plain += rest.substr(eol + 2, n);
        rest.remove_prefix(eol + 2 + n + 2);
      }
      body = plain;
    }
    EXPECT_EQ(body, tc.expectBody);
  }
}

// The three requests fail for different reasons: an escape that is not hexadecimal, no Host field
// in HTTP/1.1, and a first line that is no request line.
TEST(Server, MalformedRequestsGet400) {
  testServer s(echoHandler());
  for (std::string req : {"GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", "GET / HTTP/1.1\r\n\r\n", "NOT HTTP AT ALL\r\n\r\n"}) {
    SCOPED_TRACE(req);
    rawConn c(s.port);
    ASSERT_TRUE(c.send(req));
    ASSERT_TRUE(c.waitClosed(5s));
    EXPECT_TRUE(c.data().starts_with("HTTP/1.1 400 Bad Request")) << c.data();
  }
}

// Nothing a peer sends may end the process: a field too large for the parser's storage is refused
// and its connection closed, and the server goes on serving.
TEST(Server, OversizeFieldsAreRefusedAndTheServerLivesOn) {
  testServer s(echoHandler());
  const std::string big(64 << 10, 'v');
  // A complete one-byte body up to and including its last-chunk line. The blank line that would
  // end the request is left out so that a row can add a trailer first.
  const std::string chunked = "POST /t HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n";
  struct row {
    std::string name, request, reply;
  };
  // A value of 65,533 bytes is still served and one of 65,536 is refused. The trailer comes after
  // the header was accepted, so it fails the body read instead, for which echoHandler answers 413.
  for (const row& tc : {
           row{"value of 64 KiB", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + big + "\r\n\r\n",
               "HTTP/1.1 431 Request Header Fields Too Large"},
           row{"value just under", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + big.substr(0, 65533) + "\r\n\r\n",
               "HTTP/1.1 200 OK"},
           row{"name of 64 KiB", "GET / HTTP/1.1\r\nHost: x\r\n" + big + ": v\r\n\r\n",
               "HTTP/1.1 431 Request Header Fields Too Large"},
           row{"target of 64 KiB", "GET /" + big + " HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK"},
           row{"trailer of 64 KiB", chunked + "X-T: " + big + "\r\n\r\n", "HTTP/1.1 413"},
       }) {
    SCOPED_TRACE(tc.name);
    rawConn c(s.port);
    // The request added behind tells the two outcomes apart: it must be answered after an accepted
    // request and must not be after a refused one.
    ASSERT_TRUE(c.send(tc.request + "GET /next HTTP/1.1\r\nHost: x\r\n\r\n"));
    bool refused = !tc.reply.ends_with("200 OK");
    // For a refusal the comma first waits for the close and then takes what was read; its own
    // result is dropped here and checked through closed below.
    std::string got = refused ? (c.waitClosed(5s), c.data()) : c.readUntil("X-Path: /next");
    EXPECT_TRUE(got.starts_with(tc.reply)) << got.substr(0, 200);
    if (refused) {
      EXPECT_TRUE(c.closed);
      EXPECT_EQ(got.find("X-Path: /next"), std::string::npos) << got.substr(0, 400);
    }
  }
  // A new request after all the rows shows that the process and its listener came through them.
  auto r = request(Context::background(), "GET", s.url("/alive"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->header.get("X-Path"), "/alive");
}

// Request lines and fields that HTTP/1.1 rejects get 400 (or the status Go's server gives them)
// at once, and the connection is closed; what it allows is served.
TEST(Server, RequestShapesTheProtocolRejects) {
  testServer s(echoHandler());
  struct row {
    std::string name, request, reply;
  };
  const std::string ok = "HTTP/1.1 200 OK";
  // Replies are compared by their start, so this matches a 400 with or without a reason after it;
  // rows that care about the reason add its text.
  const std::string bad = "HTTP/1.1 400 Bad Request";
  for (const row& tc : {
           // The second of these rows has no blank line, so the server must judge the request line
           // by itself instead of waiting for fields that do not come.
           row{"no version", "GET /v1/status\r\n\r\n", bad},
           row{"no version, and no more", "GET /v1/status\r\n", bad},
           row{"chunked in HTTP/1.0", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
               bad + ": transfer encoding in HTTP/1.0"},
           row{"chunked twice", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
               bad},
           row{"Chunked in capitals", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: CHUNKED\r\n\r\n0\r\n\r\n", ok},
           row{"no version, LF only", "GET /v1/status\n\n", bad},
           row{"two Host fields", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", bad + ": too many Host headers"},
           row{"two Host fields, HTTP/1.0", "GET / HTTP/1.0\r\nHost: a\r\nHost: a\r\n\r\n", bad + ": too many Host headers"},
           row{"Host with a space", "GET / HTTP/1.1\r\nHost: a b\r\n\r\n", bad + ": malformed Host header"},
           row{"Host of an IPv6 address", "GET / HTTP/1.1\r\nHost: [::1]:80\r\n\r\n", ok},
           row{"space before the colon", "GET / HTTP/1.1\r\nHost: x\r\nX-A : 1\r\n\r\n", bad},
           row{"two spaces after the method", "GET  / HTTP/1.1\r\nHost: x\r\n\r\n", bad},
           row{"a word after the version", "GET / HTTP/1.1 x\r\nHost: x\r\n\r\n", bad},
           row{"version 2.0", "GET / HTTP/2.0\r\nHost: x\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported"},
           row{"lower-case version", "GET / http/1.1\r\nHost: x\r\n\r\n", bad},
           row{"control byte in a value", "GET / HTTP/1.1\r\nHost: x\r\nX-A: a\x01b\r\n\r\n", bad},
           row{"two different lengths", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
               bad},
           row{"length and chunked", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
               bad},
           row{"an unknown transfer coding", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n",
               "HTTP/1.1 501 Not Implemented"},
           row{"a length that is not a number", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1x\r\n\r\n", bad},
           row{"the same length twice", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nab", ok},
           row{"a plain request", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", ok},
           row{"HTTP/1.0 without Host", "GET / HTTP/1.0\r\n\r\n", ok},
       }) {
    SCOPED_TRACE(tc.name);
    rawConn c(s.port);
    ASSERT_TRUE(c.send(tc.request));
    // Every row that expects something other than a plain 200 also expects the connection to be
    // closed.
    bool closes = tc.reply != ok;
    // Two seconds stand for "at once". All the accepted rows ask for "/", so the short marker is
    // enough.
    std::string got = closes ? (c.waitClosed(2s), c.data()) : c.readUntil("X-Path: /", 2s);
    EXPECT_TRUE(got.starts_with(tc.reply)) << got.substr(0, 200);
    if (closes) {
      EXPECT_TRUE(c.closed);
    }
  }
}

// The client holds its body back until it is told to go on. The 100 reply has to be sent when the
// handler starts to read; if it were not, both sides would wait for each other.
TEST(Server, ExpectContinueIsAnsweredWhenTheBodyIsRead) {
  testServer s(echoHandler());
  rawConn c(s.port);
  ASSERT_TRUE(c.send("POST /p HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n"));
  std::string got = c.readUntil("100 Continue\r\n\r\n");
  ASSERT_NE(got.find("HTTP/1.1 100 Continue\r\n\r\n"), std::string::npos) << got;
  ASSERT_TRUE(c.send("abc"));
  // The interim reply stays in the gathered data and has a blank line too, but the final status
  // line follows that one. So the marker matches only at the echoed body.
  got = c.readUntil("\r\n\r\nabc");
  EXPECT_NE(got.find("HTTP/1.1 200 OK"), std::string::npos) << got;
}

TEST(Server, ByteByByteHeaderIsCutAtTheDeadline) {
  serverOptions o;
  // This is the time for the whole header. A limit that began anew with every byte would not catch
  // this client, whose bytes come 50 ms apart; as it is, the cut comes after about eight of them.
  o.readHeaderTimeout = 400ms;
  testServer s(echoHandler(), o);
  rawConn slow(s.port);
  // One byte every 50 ms would take about 1.6 s for this header; each byte alone is quick.
  std::string header = "GET /slow HTTP/1.1\r\nHost: a-slow-client.example\r\n\r\n";
  size_t sent = 0;
  for (; sent < header.size(); ++sent) {
    if (!slow.send(header.substr(sent, 1))) break;
    // Serves as the pause between two bytes and ends early when the server closes. A failed send
    // is the other sign that the connection was cut.
    if (slow.waitClosed(50ms)) break;
  }
  EXPECT_LT(sent, header.size()) << "the whole header went through";
  EXPECT_TRUE(slow.waitClosed(2s));
  // No echoed path means that the handler never ran for the unfinished request.
  EXPECT_EQ(slow.data().find("X-Path"), std::string::npos);

  // Meanwhile and afterwards, a normal request is answered.
  auto r = request(Context::background(), "GET", s.url("/fine"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->header.get("X-Path"), "/fine");
}

TEST(Server, HeaderClockStartsAtTheConnectionNotAtServerStart) {
  serverOptions o;
  o.readHeaderTimeout = 300ms;
  testServer s(echoHandler(), o);
  // The wait is twice the time-out, so a clock started with the server would have run out before
  // this client connects.
  std::this_thread::sleep_for(600ms);  // the server waits for its first connection longer than the time-out
  rawConn c(s.port);
  ASSERT_TRUE(c.send("GET /late HTTP/1.1\r\n"));
  // 100 ms of the 300 ms are used here, which leaves room for the rest of the header to come in
  // time.
  EXPECT_FALSE(c.waitClosed(100ms));
  ASSERT_TRUE(c.send("Host: x\r\n\r\n"));
  EXPECT_NE(c.readUntil("X-Path: /late").find("X-Path: /late"), std::string::npos) << c.data();
}

TEST(Server, IdleKeepAliveConnectionIsNotCutByTheHeaderDeadline) {
  serverOptions o;
  o.readHeaderTimeout = 200ms;
  testServer s(echoHandler(), o);
  rawConn c(s.port);
  ASSERT_TRUE(c.send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n"));
  c.readUntil("X-Path: /a");
  // The quiet time is three times the header time-out. The clock for the second header must
  // therefore not start when the first reply ends.
  EXPECT_FALSE(c.waitClosed(600ms));
  ASSERT_TRUE(c.send("GET /b HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_NE(c.readUntil("X-Path: /b").find("X-Path: /b"), std::string::npos);
}

// Handlers that wait (pairing waits for the host, uploads take minutes) hold their thread; more of
// them than the server has event-loop threads must not stop other clients from being answered.
TEST(Server, BlockedHandlersDoNotHoldUpOtherClients) {
  constexpr int kBlocked = 24;
  Event release;
  std::atomic<int> waiting{0};
  testServer s([&](ResponseWriter& w, Request& r) {
    if (r.path == "/wait") {
      ++waiting;
      // The wait is bounded so that handlers end by themselves if the test fails before it
      // releases them.
      release.waitFor(20s);
    }
    (void)w.write("done " + r.path);
  });
  std::vector<std::unique_ptr<rawConn>> blocked;
  for (int i = 0; i < kBlocked; ++i) {
    blocked.push_back(std::make_unique<rawConn>(s.port));
    ASSERT_TRUE(blocked.back()->send("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  // Waits at most 5 s until all the handlers are inside. Without this the quick request might be
  // served before the others hold their threads, and would prove nothing.
  for (int i = 0; i < 500 && waiting < kBlocked; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(waiting, kBlocked) << "some blocked requests never reached their handler";

  // The 5 s above and these 10 s stay below the 20 s for which the handlers wait, so an answer
  // cannot come from their having given up.
  auto [ctx, cancel] = withTimeout(Context::background(), 10s);
  auto r = request(ctx, "GET", s.url("/quick"));
  cancel();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->body, "done /quick");
  release.set();
  // Each held request still gets its own reply once released, so being blocked did not cost it its
  // connection.
  for (auto& c : blocked) EXPECT_NE(c->readUntil("done /wait").find("done /wait"), std::string::npos) << c->data();
}

TEST(Server, ShutdownGivesRunningRequestsTheDeadlineThenCloses) {
  Event entered, release;
  std::atomic<bool> finished{false}, sawCancel{false};
  serverOptions o;
  // Far shorter than the 10 s the handler may block, so serve has to return without it.
  o.shutdownTimeout = 300ms;
  auto s = std::make_unique<testServer>(
      [&](ResponseWriter& w, Request& r) {
        if (r.path == "/quick") {
          (void)w.write("ok");
          return;
        }
        entered.set();
        // Ignores its context on purpose, like a handler stuck in a long call.
        release.waitFor(10s);
        // Stored before finished, because the test reads it once it has seen finished.
        sawCancel = r.ctx.cancelled();
        finished = true;
      },
      o);
  // Answered once and then left open, this connection has nothing running, and the shutdown has to
  // close it too.
  rawConn idle(s->port);
  ASSERT_TRUE(idle.send("GET /quick HTTP/1.1\r\nHost: x\r\n\r\n"));
  idle.readUntil("\r\n\r\nok");
  rawConn busy(s->port);
  ASSERT_TRUE(busy.send("GET /block HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(entered.waitFor(5s));

  auto t0 = std::chrono::steady_clock::now();
  // A handler that outlasts the shutdown time does not make serve report an error.
  EXPECT_TRUE(s->stop());
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_FALSE(finished) << "serve waited for the handler";
  EXPECT_LT(took, 5s);
  EXPECT_TRUE(idle.waitClosed(2s)) << "idle connection stays open";
  EXPECT_TRUE(busy.waitClosed(2s)) << "running request's connection stays open";
  release.set();
  // The handler outlives serve and still uses the locals captured here. The test has to let it end
  // before returning, or it would touch variables that are gone.
  for (int i = 0; i < 200 && !finished; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(sawCancel);
}

// A request's context hangs off serve's: a handler waiting on it hears of the shutdown at once and
// its reply still goes out within the shutdown's time.
TEST(Server, ShutdownIsHeardByRunningHandlersInTime) {
  Event entered;
  serverOptions o;
  o.shutdownTimeout = 5s;
  auto s = std::make_unique<testServer>(
      [&](ResponseWriter& w, Request& r) {
        entered.set();
        // sleepFor gives true when the context is cancelled and false when the time simply runs
        // out, so the reply is written only if the shutdown was heard.
        if (r.ctx.sleepFor(20s)) (void)w.write("stopping");
      },
      o);
  rawConn c(s->port);
  ASSERT_TRUE(c.send("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(entered.waitFor(5s));
  EXPECT_TRUE(s->stop());
  EXPECT_TRUE(c.waitClosed(2s));
  EXPECT_NE(c.data().find("Connection: close\r\n"), std::string::npos) << c.data();
  // The reply must end with the handler's text: it went out whole before the close, with nothing
  // behind it.
  EXPECT_TRUE(c.data().ends_with("\r\n\r\nstopping")) << c.data();
}

TEST(Server, ShutdownLetsAQuickRequestFinish) {
  Event entered;
  serverOptions o;
  o.shutdownTimeout = 3s;
  auto s = std::make_unique<testServer>(
      [&](ResponseWriter& w, Request&) {
        entered.set();
        // The handler takes no notice of its context. Its 200 ms fit well within the 3 s, so the
        // shutdown has to wait for it rather than cut it off.
        std::this_thread::sleep_for(200ms);
        (void)w.write("done");
      },
      o);
  rawConn c(s->port);
  ASSERT_TRUE(c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(entered.waitFor(5s));
  EXPECT_TRUE(s->stop());
  EXPECT_TRUE(c.waitClosed(2s));
  EXPECT_NE(c.data().find("Connection: close\r\n"), std::string::npos) << c.data();
  EXPECT_NE(c.data().find("\r\n\r\ndone"), std::string::npos) << c.data();
}

// A client hanging up cancels its request's context, even while the handler does no I/O. Bytes of a
// body that the handler never reads are no hang-up; the client leaving with them unread is. Windows
// tells the end of the stream only once the bytes before it are read, so there the unread body is
// seen by the handler's next read alone.
TEST(Server, ClientHangingUpCancelsTheRequestContext) {
  struct hangupCase {
    const char* name;
    // afterEntry is sent once the handler is running; when it is empty nothing more is sent.
    std::string request, afterEntry;
  };
  std::vector<hangupCase> cases = {
      {"whole body sent", "POST /pair HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}", ""},
#ifndef _WIN32
      {"body left unread", "POST /pair HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{}", std::string(20, 'x')},
#endif
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Events and server are made anew for each case, so one that was set in the first case cannot
    // satisfy the second.
    Event entered, cancelled;
    testServer s([&](ResponseWriter&, Request& r) {
      entered.set();
      // Blocks without touching the connection, like a handler waiting for the host.
      if (!r.ctx.sleepFor(10s)) return;
      cancelled.set();
    });
    auto c = std::make_unique<rawConn>(s.port);
    ASSERT_TRUE(c->send(tc.request));
    ASSERT_TRUE(entered.waitFor(5s));
    if (!tc.afterEntry.empty()) {
      // These bytes make the socket readable while the handler sleeps. With 2 + 20 of the 100
      // declared bytes sent the body is still incomplete, and their arrival must not be taken for
      // the client leaving.
      ASSERT_TRUE(c->send(tc.afterEntry));
    }
    EXPECT_FALSE(cancelled.waitFor(300ms)) << "cancelled while the client was still there";
    // Destroying the connection closes its socket, and this is the hang-up the handler must hear
    // of.
    c.reset();
    EXPECT_TRUE(cancelled.waitFor(5s));
  }
}

// A client that sends its request and leaves at once: the hang-up may be seen before the handler
// starts, and still cancels the request.
TEST(Server, AClientGoneBeforeItsHandlerStartsCancelsTheRequest) {
  std::atomic<int> cancelled{0};
  testServer s([&](ResponseWriter&, Request& r) {
    // A sleep that runs its full 10 s is not counted, and the test looks for 5 s only, so the
    // count rises through cancelling alone.
    if (r.ctx.sleepFor(10s)) ++cancelled;
  });
  for (int i = 1; i <= 3; ++i) {
    {
      rawConn c(s.port);
      ASSERT_TRUE(c.send("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n"));
    }
    // The count runs on over the rounds, so round i waits for it to reach i.
    for (int look = 0; look < 500 && cancelled.load() < i; ++look) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(cancelled.load(), i);
  }
}

TEST(Server, AtTheCapANewConnectionWaitsForABusyOne) {
  // The server is given a pointer to this log, so it has to live longer than the server.
  memoryLog log;
  serverOptions o;
  o.maxConnections = 1;
  o.log = &log;
  o.logPrefix = "api: ";
  Event entered, release;
  testServer s(
      [&](ResponseWriter& w, Request& r) {
        if (r.path == "/busy") {
          entered.set();
          release.waitFor(10s);
        }
        (void)w.write("done " + r.path);
      },
      o);
  rawConn first(s.port);
  ASSERT_TRUE(first.send("GET /busy HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(entered.waitFor(5s));
  rawConn second(s.port);
  // The send succeeds although nobody serves this client yet: the system completes the connection
  // and holds its bytes until the server takes it.
  ASSERT_TRUE(second.send("GET /2 HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(second.readUntil("done /2", 300ms).find("done /2"), std::string::npos);
  release.set();
  EXPECT_NE(first.readUntil("done /busy").find("done /busy"), std::string::npos);
  // Once its reply is out the first connection is idle and can give up the single slot, though its
  // client has not closed it.
  EXPECT_NE(second.readUntil("done /2").find("done /2"), std::string::npos) << second.data();
  auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  // The number is the cap. Without alwaysServe set, new connections wait; with it the line speaks
  // of turning them away, as the tests further down expect.
  EXPECT_EQ(lines[0], "api: too many connections (1); new ones wait until one closes");
}

TEST(Server, AtTheCapTheOldestIdleConnectionGivesWay) {
  serverOptions o;
  o.maxConnections = 2;
  testServer s(echoHandler(), o);
  rawConn oldest(s.port), newer(s.port);
  // The two are asked one after the other, so the first to connect is also the one that has been
  // idle longest.
  for (auto* c : {&oldest, &newer}) {
    ASSERT_TRUE(c->send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n"));
    c->readUntil("X-Path: /a");
  }
  rawConn third(s.port);
  ASSERT_TRUE(third.send("GET /third HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_NE(third.readUntil("X-Path: /third").find("X-Path: /third"), std::string::npos) << third.data();
  EXPECT_TRUE(oldest.waitClosed(2s));
  // One slot was needed, so one connection was closed; the one used more recently must still work.
  ASSERT_TRUE(newer.send("GET /b HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_NE(newer.readUntil("X-Path: /b").find("X-Path: /b"), std::string::npos) << newer.data();
}

TEST(Server, IdleKeepAliveConnectionIsClosedAfterTheIdleTime) {
  serverOptions o;
  o.idleTimeout = 300ms;
  testServer s(echoHandler(), o);
  rawConn c(s.port);
  for (const char* path : {"/a", "/b"}) {  // a request in time keeps it
    ASSERT_TRUE(c.send(std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    c.readUntil(std::string("X-Path: ") + path);
    // A pause of 100 ms is within the 300 ms allowed. The close is expected only after the last
    // request, when nothing more is sent.
    EXPECT_FALSE(c.waitClosed(100ms));
  }
  EXPECT_TRUE(c.waitClosed(2s));
  EXPECT_NE(c.data().find("X-Path: /b"), std::string::npos);
}

// Callers from elsewhere fill every slot with headers they never finish: a caller always served
// still gets in, taking the oldest one's slot, and further callers from elsewhere are turned away.
TEST(Server, ACallerAlwaysServedGetsInAtTheCap) {
  memoryLog log;
  serverOptions o;
  o.maxConnections = 3;
  o.log = &log;
  o.alwaysServe = [](const std::string& remote) { return remote.starts_with("127.0.0.2:"); };
  testServer s(echoHandler(), o);
  std::vector<std::unique_ptr<rawConn>> others;
  for (int i = 0; i < 3; ++i) {
    others.push_back(std::make_unique<rawConn>(s.port, "127.0.0.1"));
    ASSERT_TRUE(others.back()->send("GET /never HTTP/1.1\r\n"));
    // The short wait shows that the connection was let in, and lets the server take it before the
    // next one comes, so that others[0] is the oldest.
    EXPECT_FALSE(others.back()->waitClosed(50ms));
  }
  rawConn mac(s.port, "127.0.0.2");
  ASSERT_TRUE(mac.connected);
  ASSERT_TRUE(mac.send("GET /status HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_NE(mac.readUntil("X-Path: /status").find("X-Path: /status"), std::string::npos) << mac.data();
  // The slot comes from the caller that has been there longest, and the next one in line is left
  // alone.
  EXPECT_TRUE(others[0]->waitClosed(2s));
  EXPECT_FALSE(others[1]->waitClosed(50ms));
  rawConn late(s.port, "127.0.0.1");
  ASSERT_TRUE(late.send("GET /late HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_TRUE(late.waitClosed(2s));
  // Turned away means closed without a byte of reply; the cap is still reached, as the caller let
  // in took over the freed slot.
  EXPECT_EQ(late.data(), "");
  auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "api: too many connections (3); new ones from elsewhere are turned away");
}

// Callers always served go beyond the cap without closing anyone: their kept connections, idle
// between requests, keep their slots; a caller from elsewhere is still turned away.
TEST(Server, KeptConnectionsOfCallersAlwaysServedStayBeyondTheCap) {
  memoryLog log;
  serverOptions o;
  o.maxConnections = 4;
  o.log = &log;
  o.alwaysServe = [](const std::string& remote) { return remote.starts_with("127.0.0.2:"); };
  testServer s(echoHandler(), o);
  std::vector<std::unique_ptr<rawConn>> kept;
  // Sends one request on a kept connection and looks for its reply beyond what had been read
  // before. readUntil searches from the beginning, so a path must not be repeated on the same
  // connection: an old match would end the wait before the new reply is read.
  auto ask = [](rawConn& c, const std::string& path) {
    size_t before = c.data().size();
    if (!c.send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n")) return false;
    return c.readUntil("X-Path: " + path).find("X-Path: " + path, before) != std::string::npos;
  };
  // Twelve connections under a cap of 4, each answered before the next is opened, so from the
  // fifth on they are beyond the cap.
  for (int i = 0; i < 12; ++i) {
    kept.push_back(std::make_unique<rawConn>(s.port, "127.0.0.2"));
    ASSERT_TRUE(ask(*kept.back(), "/first" + std::to_string(i))) << i;
  }
  for (int round = 0; round < 3; ++round) {
    // While one connection is asked the other eleven are idle, which is when a slot could be taken
    // from them.
    for (size_t i = 0; i < kept.size(); ++i) {
      std::string path = "/r" + std::to_string(round) + "-" + std::to_string(i);
      EXPECT_TRUE(ask(*kept[i], path)) << path << (kept[i]->closed ? " (closed)" : "");
    }
  }
  rawConn elsewhere(s.port, "127.0.0.1");
  ASSERT_TRUE(elsewhere.send("GET /elsewhere HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_TRUE(elsewhere.waitClosed(2s));
  EXPECT_EQ(elsewhere.data(), "");
  for (size_t i = 0; i < kept.size(); ++i) {
    EXPECT_FALSE(kept[i]->closed) << i;
    // Asking again is the real check, since a close by the server would show in closed only after
    // a read.
    EXPECT_TRUE(ask(*kept[i], "/last" + std::to_string(i))) << i;
  }
  auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "api: too many connections (4); new ones from elsewhere are turned away");
}

// A caller from elsewhere that keeps one slot free and fills it over and over is one spell at the
// cap: logged as it begins, and with the number turned away once nobody has been for a while.
TEST(Server, ASpellAtTheCapIsLoggedOnce) {
  memoryLog log;
  serverOptions o;
  o.maxConnections = 2;
  // Long enough that the unfinished headers keep their slots for the whole test and are not cut by
  // the header clock.
  o.readHeaderTimeout = 60s;
  // The spell counts as over once nobody has been turned away for this long.
  o.capQuietPeriod = 300ms;
  o.log = &log;
  o.alwaysServe = [](const std::string& remote) { return remote.starts_with("127.0.0.2:"); };
  testServer s(echoHandler(), o);
  rawConn held(s.port, "127.0.0.1");
  ASSERT_TRUE(held.send("GET /never HTTP/1.1\r\n"));
  // Takes the free slot; one that comes before the server saw the last one go is turned away too.
  auto fillTheSlot = [&] {
    for (int tries = 0; tries < 50; ++tries) {
      auto c = std::make_unique<rawConn>(s.port, "127.0.0.1");
      // A connection still open after 30 ms has the slot. One that was closed has been turned away
      // and adds to the number logged at the end.
      if (c->send("GET /never HTTP/1.1\r\n") && !c->waitClosed(30ms)) return c;
    }
    return std::unique_ptr<rawConn>();
  };
  constexpr int kRounds = 12;
  for (int i = 0; i < kRounds; ++i) {
    // Dropped at the end of each round, which frees its slot and takes the server below the cap
    // for a moment. That must not count as the end of the spell.
    auto fills = fillTheSlot();
    ASSERT_TRUE(fills);
    // Both slots are taken now, so at least this caller is turned away in every round.
    rawConn extra(s.port, "127.0.0.1");
    EXPECT_TRUE(extra.waitClosed(2s));
  }
  const std::string begins = "api: too many connections (2); new ones from elsewhere are turned away";
  const std::string ends = "api: connections no longer at the cap (2): ";
  std::vector<std::string> lines;
  // Waits up to 5 s for the closing line, which comes only after the quiet period.
  for (int i = 0; i < 100; ++i) {
    lines = log.lines();
    if (!lines.empty() && lines.back().starts_with(ends)) break;
    std::this_thread::sleep_for(50ms);
  }
  // Two lines for twelve rounds: one as the spell began and one as it ended.
  ASSERT_EQ(lines.size(), 2u) << (lines.empty() ? "" : lines.back());
  EXPECT_EQ(lines[0], begins);
  ASSERT_TRUE(lines[1].starts_with(ends)) << lines[1];
  ASSERT_TRUE(lines[1].ends_with(" turned away meanwhile")) << lines[1];
  // stoi reads the digits right after the prefix and stops at the words behind them.
  int n = std::stoi(lines[1].substr(ends.size()));
  EXPECT_GE(n, kRounds);
  // In a round at most 49 tries fail before the one that gets the slot, and the extra caller makes
  // 50, so twelve rounds give 600 at most.
  EXPECT_LE(n, 50 * kRounds);
  // A new spell is logged anew.
  auto fills = fillTheSlot();
  ASSERT_TRUE(fills);
  rawConn extra(s.port, "127.0.0.1");
  EXPECT_TRUE(extra.waitClosed(2s));
  for (int i = 0; i < 100 && log.lines().size() < 3; ++i) std::this_thread::sleep_for(20ms);
  lines = log.lines();
  // At least three, not exactly: the new spell is short, and its closing line may be there
  // already.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[2], begins);
}

// A caller answered from its address gets its reply as soon as its request line is in: its header,
// however large or unfinished, is never read, and no handler runs.
TEST(Server, CallersAnsweredFromTheirAddressAlone) {
  std::atomic<int> handled{0};
  serverOptions o;
  o.answerByAddress = [](const std::string& remote) -> std::optional<addressReply> {
    // No value means that the caller is served in the usual way.
    if (!remote.starts_with("127.0.0.1:")) return std::nullopt;
    return addressReply{"403 Forbidden", "application/json", "{\"error\":\"elsewhere\"}\n"};
  };
  testServer s(
      [&](ResponseWriter& w, Request&) {
        ++handled;
        (void)w.write("served");
      },
      o);
  std::string fields;
  for (int i = 0; i < 50000; ++i) fields += "X-F" + std::to_string(i) + ": v\r\n";
  // The body {"error":"elsewhere"} with its line feed is 22 bytes long.
  const std::string reply = "Content-Length: 22\r\nConnection: close\r\n";
  struct row {
    std::string name, request;
    bool body;
  };
  // The last row does not even finish its request line, and must still be answered rather than
  // waited for.
  for (const row& tc : {
           row{"header never finished", "GET /v1/info HTTP/1.1\r\nHost: x\r\n", true},
           row{"a header of 50,000 fields", "POST /v1/pair HTTP/1.1\r\n" + fields + "\r\n", true},
           row{"HEAD", "HEAD /v1/info HTTP/1.1\r\n", false},
           row{"a request line without end", "GET /" + std::string(20000, 'a'), true},
       }) {
    SCOPED_TRACE(tc.name);
    rawConn c(s.port, "127.0.0.1");
    // The reply may come, and the connection close, long before 50,000 fields are sent, so the
    // client has to read while it sends.
    c.sendWhileReading(tc.request);
    EXPECT_TRUE(c.waitClosed(5s));
    const std::string& got = c.data();
    EXPECT_TRUE(got.starts_with("HTTP/1.1 403 Forbidden\r\nContent-Type: application/json\r\n" + reply))
        << got.substr(0, 300);
    // Checks both ways: the body must be there for GET and POST and must be missing for HEAD,
    // which still gets the same Content-Length.
    EXPECT_EQ(got.ends_with("\r\n\r\n{\"error\":\"elsewhere\"}\n"), tc.body) << got.substr(0, 300);
  }
  EXPECT_EQ(handled, 0);
  rawConn other(s.port, "127.0.0.2");
  ASSERT_TRUE(other.send("GET /v1/info HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_NE(other.readUntil("served").find("HTTP/1.1 200 OK"), std::string::npos) << other.data();
  EXPECT_EQ(handled, 1);
}

// The headers of the requests in flight share one memory budget, fields counted beyond their bytes:
// past it a request gets 503, small ones still pass, and what ended gives its share back.
TEST(Server, HeadersInFlightShareOneBudget) {
  serverOptions o;
  // About 4.2 million bytes: two of the large headers at about 1.5 MB each fit, and a third would
  // bring the sum to about 4.5 MB.
  o.headerMemoryBudget = 4u << 20;
  Event release;
  std::atomic<int> holding{0};
  testServer s(
      [&](ResponseWriter& w, Request& r) {
        if (r.path == "/hold") {
          ++holding;
          release.waitFor(10s);
        }
        (void)w.write("done " + r.path);
      },
      o);
  std::string fields;
  // On the wire this is only about 84 KB, 14 to 17 bytes a line; nearly all of the charge is for
  // the number of fields.
  for (int i = 0; i < 5000; ++i) fields += "X-Field-" + std::to_string(i) + ": v\r\n";  // about 1.5 MB each
  auto big = [&](const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: x\r\n" + fields + "\r\n"; };
  rawConn first(s.port), second(s.port);
  ASSERT_TRUE(first.send(big("/hold")));
  ASSERT_TRUE(second.send(big("/hold")));
  // Both handlers must be inside, and so both headers charged, before the third request can be
  // expected to fail.
  for (int i = 0; i < 1000 && holding < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(holding, 2);
  rawConn third(s.port);
  third.sendWhileReading(big("/third"));
  EXPECT_TRUE(third.waitClosed(5s));
  EXPECT_TRUE(third.data().starts_with("HTTP/1.1 503 Service Unavailable")) << third.data().substr(0, 200);
  rawConn small(s.port);
  // About 1 MB of the budget is still free, which is plenty for a header of one field.
  ASSERT_TRUE(small.send("GET /small HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_NE(small.readUntil("done /small").find("done /small"), std::string::npos) << small.data();
  release.set();
  EXPECT_NE(first.readUntil("done /hold").find("done /hold"), std::string::npos);
  EXPECT_NE(second.readUntil("done /hold").find("done /hold"), std::string::npos);
  // Their shares are back: the same large request passes now, on a kept connection as on a new one.
  for (auto* c : {&first, &second}) {
    ASSERT_TRUE(c->send(big("/again")));
    // The reply is awaited before the next connection asks, so these large headers do not add up.
    EXPECT_NE(c->readUntil("done /again").find("done /again"), std::string::npos) << c->data().substr(0, 200);
  }
  rawConn fourth(s.port);
  fourth.sendWhileReading(big("/fourth"));
  EXPECT_NE(fourth.readUntil("done /fourth").find("done /fourth"), std::string::npos) << fourth.data().substr(0, 200);
}

TEST(Server, ListenFailsOnAPortInUse) {
  testServer s(echoHandler());
  // This server is never started; only its listen is tried, on the port the first one holds. The
  // failure has to come back as an error that names the operation and the address.
  Server other(echoHandler(), {});
  auto r = other.listen("127.0.0.1", s.port);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("listen tcp 127.0.0.1:" + std::to_string(s.port)), std::string::npos)
      << r.error().text();
}

}  // namespace
}  // namespace ombrix::http
