// A folder of its own for one test, removed afterwards.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace ombrix::testing {

// Gives a test a folder of its own, with helpers that write and read whole files in it. The
// constructor makes it under the system's temporary directory, and the destructor removes it with
// its contents. File names are relative to it, except in readPath, which takes the path as given.
class tempDir {
 public:
  tempDir() {
    static std::atomic<int> n{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    // Two folders made in the same clock tick still differ by the counter, as in -0 and -1.
    path_ = std::filesystem::temp_directory_path() /
            ("ombrix-test-" + std::to_string(stamp) + "-" + std::to_string(n++));
    std::filesystem::create_directories(path_);
  }
  ~tempDir() {
    // With an error_code a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  std::string str() const { return path_.string(); }
  const std::filesystem::path& root() const { return path_; }
  void write(const std::string& name, const std::string& data) const {
    std::ofstream f(path_ / name, std::ios::binary);
    f << data;
  }
  std::optional<std::string> read(const std::string& name) const { return readPath((path_ / name).string()); }
  static std::optional<std::string> readPath(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    if (!f) return std::nullopt;
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

 private:
  std::filesystem::path path_;
};

}  // namespace ombrix::testing
