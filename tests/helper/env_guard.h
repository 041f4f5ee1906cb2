// Sets an environment variable for one test and puts the old value back afterwards.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace ombrix::testsupport {

class envGuard {
 public:
  // value none: unset.
  envGuard(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    put(value);
  }
  ~envGuard() { put(old_); }
  envGuard(const envGuard&) = delete;
  envGuard& operator=(const envGuard&) = delete;

 private:
  void put(const std::optional<std::string>& v) {
#ifdef _WIN32
    _putenv_s(name_.c_str(), v ? v->c_str() : "");
#else
    if (v) setenv(name_.c_str(), v->c_str(), 1);
    else unsetenv(name_.c_str());
#endif
  }
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace ombrix::testsupport
