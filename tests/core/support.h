// Shared pieces of the agent core's tests: a temporary folder, a logger that keeps its lines.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/logger.h"

namespace ombrix::testing {

class tempDir {
 public:
  tempDir() {
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    // create_directory returns false when the name is already taken, so a clash leads to another
    // random name, up to 100 times.
    for (int i = 0; i < 100; i++) {
      auto p = base / ("ombrix-core-" + std::to_string(rd()));
      if (std::filesystem::create_directory(p)) {
        path_ = p;
        return;
      }
    }
    ADD_FAILURE() << "no temporary folder";
  }
  ~tempDir() {
    // The error_code overload keeps the destructor from throwing when something in the folder
    // cannot be removed.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string path() const { return path_.string(); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  void write(const std::string& name, const std::string& data) const {
    std::ofstream f(path_ / name, std::ios::binary);
    f << data;
  }
  std::optional<std::string> read(const std::string& name) const { return readPath((path_ / name).string()); }
  // Binary mode keeps line ends as they are, so tests can compare exact bytes. A file that cannot
  // be opened gives nullopt, while an empty one gives an empty string.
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

// Sets an environment variable for the life of the object.
class scopedEnv {
 public:
  scopedEnv(const char* name, const char* value) : name_(name) {
    // Copied before the change, since the pointer from getenv may become invalid once the variable
    // is set.
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~scopedEnv() { set(old_ ? old_->c_str() : nullptr); }

 private:
  void set(const char* value) {
#ifdef _WIN32
    // On Windows an empty value removes the variable, so null and an empty string have the same
    // effect here.
    _putenv_s(name_.c_str(), value ? value : "");
#else
    if (value) {
      setenv(name_.c_str(), value, 1);
    } else {
      unsetenv(name_.c_str());
    }
#endif
  }
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace ombrix::testing
