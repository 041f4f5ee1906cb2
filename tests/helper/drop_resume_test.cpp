// A drop's file sent in pieces (Content-Range), as the Mac sends a large file so that a cut costs it
// only the piece under way.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "base/json.h"
#include "fakes.h"
#include "helper/fs_path.h"
#include "http/client.h"
#include "platform/files.h"
#include "support/tempdir.h"

namespace ombrix::helper {
namespace {

using namespace testsupport;
namespace fs = std::filesystem;

// Each test gets its own helper under test, with a Desktop folder inside a temporary directory,
// and checks both sides of every exchange: the HTTP reply and the files on disk. A test first
// calls begin() for a drop id, builds the file route from it, then sends pieces through call(), or
// over a raw connection where the request must be malformed in length or cut short.
class ResumeTest : public ::testing::Test {
 protected:
  // The initializers rely on the order the members are declared in: desktop is built from root,
  // and t from both desktop and own.
  ResumeTest() : desktop(platform::joinPath(root.str(), "Desktop")), t(desktop, platform::joinPath(own.str(), "Ombrix")) {
    fs::create_directories(platform::toPath(desktop));
  }

  // An HTTP error status comes back as an ordinary response, while a failed exchange throws and so
  // fails the test. An empty range sends no Content-Range header at all, which makes the request a
  // plain upload.
  http::clientResponse call(const std::string& method, const std::string& path, const std::string& body = "",
                            const std::string& range = "") {
    auto [ctx, cancel] = withTimeout(Context::background(), std::chrono::seconds(20));
    ScopedCancel guard(cancel);
    http::Header h = t.auth();
    if (!range.empty()) h.set("Content-Range", range);
    auto r = http::request(ctx, method, t.url(path), body, h);
    if (!r) throw std::runtime_error(r.error().text());
    return *r;
  }
  // A PUT whose body goes in chunks, its length not announced; the reply's status line and body.
  std::string chunked(const std::string& path, const std::string& range, const std::string& body) {
    rawConn c(t.server->port);
    EXPECT_TRUE(c.connected);
    char size[32];
    // Chunk sizes are written in hex, so a body of 10 bytes would be announced as "a". The body
    // goes as a single chunk, and the zero-length chunk after it ends the request.
    std::snprintf(size, sizeof size, "%zx", body.size());
    EXPECT_TRUE(c.send("PUT " + path + " HTTP/1.1\r\nHost: x\r\nX-Ombrix-Token: " + kTestToken +
                       "\r\nContent-Range: " + range + "\r\nTransfer-Encoding: chunked\r\n\r\n" + size + "\r\n" + body +
                       "\r\n0\r\n\r\n"));
    // The replies are JSON objects followed by a newline, so this marks the end of the body
    // without reading its length.
    std::string got = c.readUntil("}\n");
    size_t end = got.find("\r\n");
    size_t bodyAt = got.find("\r\n\r\n");
    // An incomplete reply is returned as it came, so the caller's comparison fails and shows it.
    if (end == std::string::npos || bodyAt == std::string::npos) return got;
    // "HTTP/1.1 " is nine characters, so the three after it are the status: the result reads like
    // "400 {...}" plus the newline.
    return got.substr(9, 3) + " " + got.substr(bodyAt + 4);
  }
  // The argument is pasted in as JSON text, so it must already be an array such as ["a.bin"]. A
  // reply that does not parse gives an empty id.
  std::string begin(const std::string& namesJson) {
    auto r = call("POST", "/drop", "{\"names\":" + namesJson + "}");
    EXPECT_EQ(r.status, 200) << r.body;
    auto o = json::parseObject(r.body);
    return o ? std::string(o->at("id").as_string()) : std::string();
  }
  // Keeps an absent file (nullopt) apart from an empty one (an empty string).
  std::optional<std::string> held(const std::string& path) {
    auto text = platform::readFile(path);
    if (!text) return std::nullopt;
    return *text;
  }

  // Members are destroyed in reverse order, so the helper goes before the directories it works in.
  // Keep t last.
  testing::tempDir root;
  testing::tempDir own;
  std::string desktop;
  helperUnderTest t;
};

// The rules of a piece, one after another on one file of ten bytes: what each answers and what the
// partial file holds after it.
TEST_F(ResumeTest, PiecesFollowTheRangeRules) {
  std::string id = begin(R"(["movie.mov"])");
  std::string route = "/drop/" + id + "/file?path=movie.mov";
  std::string partial = platform::joinPath(desktop, "movie.mov.ombrix-partial");
  std::string final = platform::joinPath(desktop, "movie.mov");
  struct Step {
    const char* what;
    std::string range, body;
    bool chunked;
    int status;
    std::string reply;
    std::optional<std::string> partialAfter;  // none: no partial file
  };
  // Seven is what the partial file holds when the mismatch rows run; moving those rows or changing
  // the first three means changing this number.
  const std::string mismatch = R"({"error":"offset mismatch","have":7})";
  const std::string badRange = R"({"error":"bad content range"})";
  const std::string notTheRange = R"({"error":"the body is not as long as its range"})";
  // Order matters, as each row starts from the file the row before it left. Both ends of a range
  // count: 0-3 is four bytes, 4-6 brings the file to seven, and 7-9 completes the ten. The refused
  // rows between must leave those seven bytes untouched.
  const Step steps[] = {
      {"START 0 creates", "bytes 0-3/10", "aaaa", false, 200, R"({"have":4})", "aaaa"},
      {"START 0 again starts over", "bytes 0-3/10", "AAAA", false, 200, R"({"have":4})", "AAAA"},
      {"START equal appends", "bytes 4-6/10", "bbb", false, 200, R"({"have":7})", "AAAAbbb"},
      {"START less", "bytes 2-4/10", "xxx", false, 409, mismatch, "AAAAbbb"},
      {"START more", "bytes 8-9/10", "xx", false, 409, mismatch, "AAAAbbb"},
      {"END beyond TOTAL", "bytes 7-10/10", "xxxx", false, 400, badRange, "AAAAbbb"},
      {"END before START", "bytes 7-6/10", "", false, 400, badRange, "AAAAbbb"},
      {"unknown total", "bytes 7-9/*", "xxx", false, 400, badRange, "AAAAbbb"},
      {"another unit", "items 7-9/10", "xxx", false, 400, badRange, "AAAAbbb"},
      {"no unit", "7-9/10", "xxx", false, 400, badRange, "AAAAbbb"},
      {"a sign", "bytes +7-9/10", "xxx", false, 400, badRange, "AAAAbbb"},
      {"empty", "", "xxx", false, 400, badRange, "AAAAbbb"},
      {"short body", "bytes 7-9/10", "xx", false, 400, notTheRange, "AAAAbbb"},
      {"long body", "bytes 7-9/10", "xxxx", false, 400, notTheRange, "AAAAbbb"},
      {"short body in chunks", "bytes 7-9/10", "xx", true, 400, notTheRange, "AAAAbbb"},
      {"long body in chunks", "bytes 7-9/10", "xxxx", true, 400, notTheRange, "AAAAbbb"},
      {"the last piece", "bytes 7-9/10", "ccc", false, 200, R"({"bytes":10})", std::nullopt},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.chunked) {
      EXPECT_EQ(chunked(route, s.range, s.body), std::to_string(s.status) + " " + s.reply + "\n");
    } else {
      // Built here and not through call(), which would leave out the header for the row whose
      // range is empty.
      http::Header h = t.auth();
      auto [ctx, cancel] = withTimeout(Context::background(), std::chrono::seconds(20));
      ScopedCancel guard(cancel);
      h.set("Content-Range", s.range);
      auto r = http::request(ctx, "PUT", t.url(route), s.body, h);
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(r->status, s.status);
      EXPECT_EQ(r->body, s.reply + "\n");
    }
    // In the last row both sides must be nullopt: the finished piece has taken the partial file
    // away.
    EXPECT_EQ(held(partial), s.partialAfter);
    // The Mac's question: how much is here.
    int64_t have = s.partialAfter ? static_cast<int64_t>(s.partialAfter->size()) : 10;
    // After the last piece the partial file is gone, yet the answer is 10, so the sender can tell
    // a finished file from one not begun.
    EXPECT_EQ(call("GET", route).body, "{\"have\":" + std::to_string(have) + "}\n");
  }
  // The capital letters show that the second piece from 0 replaced the first one instead of adding
  // to it.
  EXPECT_EQ(held(final), "AAAAbbbccc");
  // A plain upload knows nothing of pieces, and a path not begun has nothing.
  std::string other = begin(R"(["plain.txt"])");
  EXPECT_EQ(call("GET", "/drop/" + other + "/file?path=plain.txt").body, "{\"have\":0}\n");
  EXPECT_EQ(call("PUT", "/drop/" + other + "/file?path=plain.txt", "whole").body, "{\"bytes\":5}\n");
  // Still 0 after five bytes were stored, unlike the file sent in pieces, which answers with its
  // full size.
  EXPECT_EQ(call("GET", "/drop/" + other + "/file?path=plain.txt").body, "{\"have\":0}\n");
  EXPECT_EQ(call("GET", "/drop/" + other + "/file?path=nope").body, "{\"error\":\"unknown item\"}\n");
  EXPECT_EQ(call("GET", "/drop/d99/file?path=plain.txt").status, 404);
}

// A piece whose connection is cut keeps every byte that arrived; the Mac asks for them and goes on
// from there, and the file arrives whole. A second writer to the path meanwhile is refused.
TEST_F(ResumeTest, ACutPieceKeepsWhatArrived) {
  std::string id = begin(R"(["Album"])");
  // The drop names only the folder; the file is addressed by its path below it, with the slash
  // escaped as %2F.
  std::string route = "/drop/" + id + "/file?path=Album%2Fbig.bin";
  std::string whole(1 << 20, '\0');
  // i * 31 alone would repeat every 256 bytes; adding i / 977 shifts the pattern as it goes. Byte
  // 0 is 0 and byte 1024 is 1, so a piece joined at the wrong offset shows up in the final
  // comparison.
  for (size_t i = 0; i < whole.size(); ++i) whole[i] = static_cast<char>(i * 31 + i / 977);
  std::string partial = platform::joinPath(platform::joinPath(desktop, "Album"), "big.bin.ombrix-partial");
  const size_t sent = 300000;
  auto c = std::make_unique<rawConn>(t.server->port);
  ASSERT_TRUE(c->connected);
  // The headers promise 1048576 bytes but only 300000 follow, so the handler is left waiting for
  // the rest and holds the path.
  ASSERT_TRUE(c->send("PUT " + route + " HTTP/1.1\r\nHost: x\r\nX-Ombrix-Token: " + kTestToken +
                      "\r\nContent-Range: bytes 0-1048575/1048576\r\nContent-Length: 1048576\r\n\r\n" +
                      whole.substr(0, sent)));
  bool arrived = false;
  // Waits up to about five seconds for all the sent bytes to reach the disk. Cutting earlier could
  // leave fewer, and the resume at 300000 would then not match.
  for (int i = 0; i < 500 && !arrived; ++i) {
    arrived = fs::exists(platform::toPath(partial)) && fs::file_size(platform::toPath(partial)) == sent;
    if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(arrived);
  // This range is well formed and matches its one-byte body, so the refusal can only come from the
  // upload still under way.
  auto second = call("PUT", route, "x", "bytes 0-0/1");
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(second.body, "{\"error\":\"an upload to this path is already running\"}\n");
  c->resetOnClose();
  c.reset();
  // The cut piece's handler lets go of the path once it has seen the cut.
  http::clientResponse r;
  // 409 here means the path is still held, so the same piece is tried again; any other status ends
  // the loop. If every try is refused, the last reply fails the check below.
  for (int i = 0; i < 500; ++i) {
    r = call("PUT", route, whole.substr(sent), "bytes " + std::to_string(sent) + "-1048575/1048576");
    if (r.status != 409) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(r.body, "{\"bytes\":1048576}\n");
  EXPECT_TRUE(platform::fileHolds(platform::joinPath(platform::joinPath(desktop, "Album"), "big.bin"), whole));
  EXPECT_FALSE(fs::exists(platform::toPath(partial)));
}

// A drop's finish and its expiry remove the partial files it leaves unfinished.
TEST_F(ResumeTest, FinishAndExpiryRemoveUnfinishedPieces) {
  // Two drops with the same unfinished piece: a is ended by finish, b is left to expire.
  std::string a = begin(R"(["a.bin"])");
  EXPECT_EQ(call("PUT", "/drop/" + a + "/file?path=a.bin", "1234", "bytes 0-3/10").status, 200);
  std::string b = begin(R"(["b.bin"])");
  EXPECT_EQ(call("PUT", "/drop/" + b + "/file?path=b.bin", "1234", "bytes 0-3/10").status, 200);
  EXPECT_TRUE(fs::exists(platform::toPath(platform::joinPath(desktop, "a.bin.ombrix-partial"))));
  EXPECT_EQ(call("POST", "/drop/" + a + "/finish").status, 200);
  EXPECT_FALSE(fs::exists(platform::toPath(platform::joinPath(desktop, "a.bin.ombrix-partial"))));
  // Finishing must not pass off the four bytes as the complete file.
  EXPECT_FALSE(fs::exists(platform::toPath(platform::joinPath(desktop, "a.bin"))));
  // Moves the test's clock, with no real waiting, to one second past six hours.
  t.clock.advance(std::chrono::hours(6) + std::chrono::seconds(1));
  // Time passing removes nothing by itself; the partial file goes when the next drop begins.
  EXPECT_TRUE(fs::exists(platform::toPath(platform::joinPath(desktop, "b.bin.ombrix-partial"))));
  (void)begin(R"(["c"])");
  EXPECT_FALSE(fs::exists(platform::toPath(platform::joinPath(desktop, "b.bin.ombrix-partial"))));
  // The Desktop must end up empty, so each entry left over is reported by its path.
  for (auto& e : fs::directory_iterator(platform::toPath(desktop))) ADD_FAILURE() << e.path();
}

}  // namespace
}  // namespace ombrix::helper
