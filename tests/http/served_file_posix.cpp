// A served file is held close-on-exec: a program the agent starts while the file goes out (the
// capture download, say) does not get it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "http/content.h"
#include "support/recorder.h"
#include "support/tempdir.h"

namespace ombrix::http {
namespace {

// Looks, at the first write, for the descriptor this process holds on `path` and its flags.
class fdWatch final : public testsupport::responseRecorder {
 public:
  explicit fdWatch(std::string path) : path_(std::move(path)) {}
  Status write(std::string_view data) override {
    if (!looked) {
      looked = true;
      for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(e.path(), ec) != path_ || ec) continue;
        found = true;
        closeOnExec = fcntl(std::atoi(e.path().filename().c_str()), F_GETFD) & FD_CLOEXEC;
      }
    }
    return responseRecorder::write(data);
  }
  bool looked = false, found = false, closeOnExec = false;

 private:
  std::filesystem::path path_;
};

TEST(ServeFile, HoldsTheFileCloseOnExec) {
  testing::tempDir dir;
  std::string path = dir.file("capture.pcapng");
  std::ofstream(path, std::ios::binary) << std::string(1000, 'x');
  fdWatch w(std::filesystem::canonical(path).string());
  Request r;
  r.method = "GET";
  serveFile(w, r, path);
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body.size(), 1000u);
  ASSERT_TRUE(w.found) << "the file was not open while it was served";
  EXPECT_TRUE(w.closeOnExec);
}

}  // namespace
}  // namespace ombrix::http
