// A served file on Windows: its size and bytes at any offset, and a file that shrinks while it is
// being downloaded, which ends the reply unfinished instead of sending a short one.
#include "helper/outbox/served_file.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>

#include "base/strings.h"
#include "support/recorder.h"
#include "support/tempdir.h"

namespace ombrix::helper {
namespace {

void writeServed(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Cuts the file to `to` bytes through a handle of its own, as another program would.
bool truncateFile(const std::string& path, int64_t to) {
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER at{};
  at.QuadPart = to;
  bool done = SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h);
  CloseHandle(h);
  return done;
}

TEST(ServedFileWindows, ReadsAtOffsetsAndEndsAtTheEnd) {
  testing::tempDir dir;
  const std::string path = dir.file("sent.bin");
  writeServed(path, "0123456789");
  auto f = servedFile::open(path);
  ASSERT_TRUE(f) << f.error().text();
  auto size = (*f)->size();
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, 10);
  EXPECT_NE((*f)->modified(), std::chrono::system_clock::time_point{});
  char buf[8];
  auto n = (*f)->readAt(6, buf, sizeof buf);
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(std::string(buf, *n), "6789");
  n = (*f)->readAt(10, buf, sizeof buf);
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 0u);

  EXPECT_FALSE(servedFile::open(dir.file("missing.bin")));
}

// Shrinks the file once the first bytes have been read from it.
class shrinkingSource final : public http::contentSource {
 public:
  shrinkingSource(servedFile& f, std::string path, int64_t to) : f_(f), path_(std::move(path)), to_(to) {}
  Result<int64_t> size() override { return f_.size(); }
  Result<size_t> readAt(int64_t offset, char* buf, size_t n) override {
    if (offset > 0 && !shrunk) shrunk = truncateFile(path_, to_);
    return f_.readAt(offset, buf, n);
  }
  bool shrunk = false;

 private:
  servedFile& f_;
  std::string path_;
  int64_t to_;
};

TEST(ServedFileWindows, AFileThatShrinksDuringItsDownloadEndsTheReplyUnfinished) {
  testing::tempDir dir;
  const std::string path = dir.file("big.bin");
  const std::string bytes(3 << 20, 'x');
  writeServed(path, bytes);
  auto f = servedFile::open(path);
  ASSERT_TRUE(f) << f.error().text();
  shrinkingSource source(**f, path, 1000);
  testsupport::fakeRequest fr("GET");
  testsupport::responseRecorder rec;
  http::serveContent(rec, fr.req, "big.bin", (*f)->modified(), source);
  EXPECT_TRUE(source.shrunk);
  EXPECT_EQ(rec.status, 200);
  EXPECT_EQ(rec.sentHeader.get("Content-Length"), std::to_string(bytes.size()));
  EXPECT_LT(rec.body.size(), bytes.size());
  EXPECT_TRUE(rec.aborted);
}

}  // namespace
}  // namespace ombrix::helper
