#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "http/client.h"
#include "http/content.h"
#include "http/http_date.h"
#include "http/server_fixture.h"
#include "support/recorder.h"

namespace ombrix::http {
namespace {

using namespace std::chrono;
using testsupport::responseRecorder;
using testsupport::testServer;

// A source over a string. A read at or past the end gives 0 bytes, and one that crosses the end
// gives what is left: 10 bytes asked at offset 30 of 36 give 6.
class memorySource : public contentSource {
 public:
  explicit memorySource(std::string d) : data(std::move(d)) {}
  Result<int64_t> size() override { return static_cast<int64_t>(data.size()); }
  Result<size_t> readAt(int64_t off, char* buf, size_t n) override {
    // Has to come before the subtraction below, which is unsigned and would wrap for an offset
    // past the end.
    if (off >= static_cast<int64_t>(data.size())) return size_t{0};
    size_t k = std::min(n, data.size() - static_cast<size_t>(off));
    std::copy_n(data.data() + off, k, buf);
    return k;
  }
  std::string data;
};

const std::string kData = "0123456789abcdefghijklmnopqrstuvwxyz";  // 36 bytes
const sys_seconds kModified = sys_days(2024y / 3 / 5) + 10h + 20min + 30s;
const std::string kModifiedText = "Tue, 05 Mar 2024 10:20:30 GMT";

responseRecorder serve(const std::string& method, std::vector<std::pair<std::string, std::string>> headers,
                       const std::string& name = "file.bin") {
  memorySource src(kData);
  Request r;
  r.method = method;
  for (auto& [k, v] : headers) r.header.add(k, v);
  responseRecorder w;
  // The extra 400 ms check that times are compared in whole seconds. Otherwise the content would
  // look newer than its own Last-Modified text, and a client sending that text back would never
  // get a 304.
  serveContent(w, r, name, system_clock::time_point(kModified) + 400ms, src);
  return w;
}

TEST(ServeContent, WholeAndSingleRanges) {
  struct row {
    std::string range;
    int status;
    std::string body, contentRange;
  };
  for (const row& tc : {
           row{"", 200, kData, ""},
           row{"bytes=0-9", 206, "0123456789", "bytes 0-9/36"},
           row{"bytes=30-", 206, "uvwxyz", "bytes 30-35/36"},
           row{"bytes=-4", 206, "wxyz", "bytes 32-35/36"},
           row{"bytes=-100", 206, kData, "bytes 0-35/36"},
           row{"bytes=10-1000", 206, kData.substr(10), "bytes 10-35/36"},
           row{"bytes= 2-3 ,", 206, "23", "bytes 2-3/36"},
           row{"bytes=0-20,10-30", 200, kData, ""},  // overlapping beyond the size: ignored
           row{"bytes=-0,0-1", 206, "01", "bytes 0-1/36"},  // an empty suffix is left out
       }) {
    SCOPED_TRACE(tc.range);
    std::vector<std::pair<std::string, std::string>> headers;
    if (!tc.range.empty()) headers.emplace_back("Range", tc.range);
    auto w = serve("GET", headers);
    EXPECT_EQ(w.status, tc.status);
    EXPECT_EQ(w.body, tc.body);
    EXPECT_EQ(w.sentHeader.get("Content-Length"), std::to_string(tc.body.size()));
    EXPECT_EQ(w.sentHeader.get("Content-Range"), tc.contentRange);
    EXPECT_EQ(w.sentHeader.get("Accept-Ranges"), "bytes");
    EXPECT_EQ(w.sentHeader.get("Last-Modified"), kModifiedText);
    EXPECT_EQ(w.sentHeader.get("Content-Type"), "text/plain; charset=utf-8");
  }
}

TEST(ServeContent, MultipleRangesAreMultipart) {
  auto w = serve("GET", {{"Range", "bytes=0-1,-2"}}, "notes.json");
  ASSERT_EQ(w.status, 206);
  std::string ctype = w.sentHeader.get("Content-Type");
  ASSERT_TRUE(ctype.starts_with("multipart/byteranges; boundary=")) << ctype;
  // The boundary is taken from the reply because the test cannot know it beforehand.
  std::string boundary = ctype.substr(ctype.find('=') + 1);
  // The first delimiter has no line break before it, the later ones do, and the last ends in two
  // dashes. The suffix -2 becomes 34-35. Each part carries the type of the file, while the reply's
  // own type is the multipart one.
  std::string want = "--" + boundary + "\r\nContent-Range: bytes 0-1/36\r\nContent-Type: application/json\r\n\r\n01" +
                     "\r\n--" + boundary + "\r\nContent-Range: bytes 34-35/36\r\nContent-Type: application/json\r\n\r\nyz" +
                     "\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(w.body, want);
  // The length counts delimiters and part headers too, not just the four content bytes.
  EXPECT_EQ(w.sentHeader.get("Content-Length"), std::to_string(want.size()));
}

TEST(ServeContent, UnsatisfiableRanges) {
  struct row {
    std::string range, body, contentRange;
  };
  for (const row& tc : {row{"bytes=36-", "invalid range: failed to overlap\n", "bytes */36"},
                        row{"bytes=100-200,50-", "invalid range: failed to overlap\n", "bytes */36"},
                        row{"bytes=-0", "invalid range: failed to overlap\n", "bytes */36"},
                        row{"bytes=-0,40-", "invalid range: failed to overlap\n", "bytes */36"},
                        row{"bytes=abc", "invalid range\n", ""}, row{"items=0-1", "invalid range\n", ""},
                        row{"bytes=5-2", "invalid range\n", ""}, row{"bytes=--1", "invalid range\n", ""}}) {
    SCOPED_TRACE(tc.range);
    auto w = serve("GET", {{"Range", tc.range}});
    EXPECT_EQ(w.status, 416);
    EXPECT_EQ(w.body, tc.body);
    EXPECT_EQ(w.sentHeader.get("Content-Range"), tc.contentRange);
  }
}

TEST(ServeContent, Conditions) {
  // One second on either side of kModified, the smallest step an HTTP date can express.
  const std::string before = "Tue, 05 Mar 2024 10:20:29 GMT", after = "Tue, 05 Mar 2024 10:20:31 GMT";
  struct row {
    std::string name, method;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  // No entity tag is set on the reply, so a quoted tag never matches, while a star matches because
  // the content exists. A matching If-None-Match gives 304 for GET but 412 for PUT. When
  // If-None-Match is present, If-Modified-Since is not consulted: the "other tag" row gives 200
  // although its date alone would give 304. A failed If-Range does not fail the request, it only
  // drops the range, so the whole content comes with 200.
  for (const row& tc : {
           row{"not modified since now", "GET", {{"If-Modified-Since", kModifiedText}}, 304},
           row{"not modified since later", "HEAD", {{"If-Modified-Since", after}}, 304},
           row{"modified since earlier", "GET", {{"If-Modified-Since", before}}, 200},
           row{"asctime form", "GET", {{"If-Modified-Since", "Tue Mar  5 10:20:30 2024"}}, 304},
           row{"unparsable date ignored", "GET", {{"If-Modified-Since", "yesterday"}}, 200},
           row{"only for GET and HEAD", "POST", {{"If-Modified-Since", kModifiedText}}, 200},
           row{"unmodified since earlier fails", "GET", {{"If-Unmodified-Since", before}}, 412},
           row{"unmodified since now passes", "GET", {{"If-Unmodified-Since", kModifiedText}}, 200},
           row{"if-match star", "GET", {{"If-Match", "*"}}, 200},
           row{"if-match without our tag", "GET", {{"If-Match", "\"abc\""}}, 412},
           row{"if-none-match star", "GET", {{"If-None-Match", "*"}}, 304},
           row{"if-none-match star on PUT", "PUT", {{"If-None-Match", "*"}}, 412},
           row{"if-none-match other tag", "GET", {{"If-None-Match", "\"x\""}, {"If-Modified-Since", kModifiedText}}, 200},
           row{"if-range current date keeps range", "GET", {{"Range", "bytes=0-1"}, {"If-Range", kModifiedText}}, 206},
           row{"if-range old date drops range", "GET", {{"Range", "bytes=0-1"}, {"If-Range", before}}, 200},
           row{"if-range tag drops range", "GET", {{"Range", "bytes=0-1"}, {"If-Range", "\"tag\""}}, 200},
       }) {
    SCOPED_TRACE(tc.name);
    auto w = serve(tc.method, tc.headers);
    EXPECT_EQ(w.status, tc.status);
    // A 304 has no body and must not describe one, but it keeps Last-Modified for the client's
    // cached copy.
    if (tc.status == 304) {
      EXPECT_EQ(w.body, "");
      EXPECT_FALSE(w.sentHeader.has("Content-Length"));
      EXPECT_FALSE(w.sentHeader.has("Content-Type"));
      EXPECT_EQ(w.sentHeader.get("Last-Modified"), kModifiedText);
    }
  }
}

TEST(ServeContent, HeadSendsTheHeaderOnly) {
  auto w = serve("HEAD", {{"Range", "bytes=0-9"}});
  EXPECT_EQ(w.status, 206);
  // The length is that of the body a GET would have received for this range, 10 bytes.
  EXPECT_EQ(w.sentHeader.get("Content-Length"), "10");
  EXPECT_EQ(w.body, "");
}

TEST(ServeContent, EmptyContentIgnoresTheRange) {
  memorySource src("");
  Request r;
  r.method = "GET";
  // With a size of 0 no first byte exists, so this range could not be satisfied; empty content is
  // answered with 200 rather than 416.
  r.header.set("Range", "bytes=0-");
  responseRecorder w;
  // The default time means that no modification time is known, so Last-Modified is left out.
  serveContent(w, r, "empty.txt", {}, src);
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.sentHeader.get("Content-Length"), "0");
  EXPECT_FALSE(w.sentHeader.has("Last-Modified"));
}

TEST(ServeContent, TypeFromNameThenFromBytes) {
  // The extension is matched without regard to case, and a dot in a directory name does not count
  // as one.
  EXPECT_EQ(typeByExtension("a/b/photo.PNG"), "image/png");
  EXPECT_EQ(typeByExtension("dir.d/file"), "");
  struct row {
    std::string data, want;
  };
  // The explicit lengths matter for binary data: without the 3, the string would end at its
  // leading zero byte and be empty. The HTML row shows that leading blanks are skipped when the
  // bytes are examined.
  for (const row& tc : {row{"%PDF-1.4 ...", "application/pdf"}, row{std::string("PK\x03\x04rest", 8), "application/zip"},
                        row{std::string("\x00\x01\x02", 3), "application/octet-stream"},
                        row{"  <!DOCTYPE html><html>", "text/html; charset=utf-8"}, row{"plain words", "text/plain; charset=utf-8"}}) {
    memorySource src(tc.data);
    Request r;
    r.method = "GET";
    responseRecorder w;
    serveContent(w, r, "noext", {}, src);
    EXPECT_EQ(w.sentHeader.get("Content-Type"), tc.want);
  }
}

// Owns a file in the temporary directory for the length of a test. The random number in the name
// keeps parallel runs apart.
class tempFile {
 public:
  explicit tempFile(const std::string& data) {
    std::random_device rd;
    path = (std::filesystem::temp_directory_path() / ("ombrix-content-" + std::to_string(rd()) + ".dat")).string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // anyone reads the file.
    std::ofstream(path, std::ios::binary) << data;
  }
  ~tempFile() {
    std::error_code ec;
    // The error_code overload reports failure without throwing, as a destructor must not throw.
    std::filesystem::remove(path, ec);
  }
  std::string path;
};

TEST(ServeFile, StreamsTheFileOverTheConnection) {
  std::string data(3 << 20, '\0');
  // i * 7 alone would repeat every 256 bytes; the i / 251 term shifts the pattern, so that bytes 0
  // and 256 are 0 and 1. A lost or repeated block then shows up in the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  tempFile f(data);
  testServer s([&](ResponseWriter& w, Request& r) { serveFile(w, r, r.path == "/missing" ? f.path + ".gone" : f.path); });

  auto whole = request(Context::background(), "GET", s.url("/f"));
  ASSERT_TRUE(whole) << whole.error().text();
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->header.get("Content-Length"), std::to_string(data.size()));
  // Compared inside EXPECT_TRUE so that a mismatch does not print 3 MiB twice.
  EXPECT_TRUE(whole->body == data);
  auto lm = parseHTTPDate(whole->header.get("Last-Modified"));
  ASSERT_TRUE(lm) << whole->header.get("Last-Modified");

  Header h;
  h.set("Range", "bytes=0-9");
  auto part = request(Context::background(), "GET", s.url("/f"), "", h);
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, data.substr(0, 10));

  Header ims;
  // Sends the server's own date back, so the file time needs no fixed value.
  ims.set("If-Modified-Since", formatHTTPDate(*lm));
  auto same = request(Context::background(), "GET", s.url("/f"), "", ims);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->status, 304);

  auto missing = request(Context::background(), "GET", s.url("/missing"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "404 page not found\n");
}

TEST(HTTPDate, FormatsAndReadsTheThreeForms) {
  EXPECT_EQ(formatHTTPDate(system_clock::time_point(kModified) + 999ms), kModifiedText);
  // One second on, and back: each call formats its own time.
  EXPECT_EQ(formatHTTPDate(system_clock::time_point(kModified) + 1s), "Tue, 05 Mar 2024 10:20:31 GMT");
  EXPECT_EQ(formatHTTPDate(system_clock::time_point(kModified)), kModifiedText);
  for (std::string text : {kModifiedText, std::string("Tuesday, 05-Mar-24 10:20:30 GMT"), std::string("Tue Mar  5 10:20:30 2024")}) {
    auto t = parseHTTPDate(text);
    ASSERT_TRUE(t) << text;
    EXPECT_EQ(*t, kModified) << text;
  }
  for (std::string bad : {"", "Tue, 05 Mar 2024 10:20:30 UTC", "Tue, 35 Mar 2024 10:20:30 GMT", "Tue, 05 Mar 2024 10:20"})
    EXPECT_FALSE(parseHTTPDate(bad)) << bad;
}

}  // namespace
}  // namespace ombrix::http
