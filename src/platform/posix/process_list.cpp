#include "platform/process_list.h"

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

#include "platform/posix/scoped_dir.h"
#include "platform/scoped.h"
#include "platform/sys_error.h"

namespace ombrix::platform {
namespace {

Error errnoError(const std::string& what, int e) { return systemError(what, e); }

class posixProcess final : public openedProcess {
 public:
  posixProcess(uint32_t pid, scopedFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}

  // Fails for a kernel thread, which has no executable behind the link, and for a process the
  // caller may not inspect.
  Result<std::string> imagePath() override {
    std::string link = "/proc/" + std::to_string(pid_) + "/exe";
    std::string buf(4096, '\0');
    ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0) return fail(errnoError("readlink " + link, errno));
    buf.resize(static_cast<size_t>(n));
    return buf;
  }

  Result<std::vector<std::string>> arguments() override {
    std::string path = "/proc/" + std::to_string(pid_) + "/cmdline";
    scopedStdioFile f(std::fopen(path.c_str(), "re"));
    if (!f) return fail(errnoError("open " + path, errno));
    std::string all;
    char buf[4096];
    // A command line is capped by the system; this cap only keeps a hostile one from growing memory.
    while (all.size() < (1u << 20)) {
      size_t n = std::fread(buf, 1, sizeof buf, f.get());
      if (n == 0) break;
      all.append(buf, n);
    }
    std::vector<std::string> words;
    // Each word ends in a NUL, so the bytes a, NUL, NUL, b, NUL give "a", an empty word and "b":
    // empty arguments keep their place. A last word without its NUL runs to the end of the text.
    for (size_t start = 0; start < all.size();) {
      size_t end = all.find('\0', start);
      if (end == std::string::npos) end = all.size();
      words.push_back(all.substr(start, end - start));
      start = end + 1;
    }
    // The first word is the program's own name. A process with an empty command line, such as a
    // kernel thread, gives an empty list.
    if (!words.empty()) words.erase(words.begin());
    return words;
  }

  // The exit code is ignored, since SIGKILL leaves no way to set one. Success means the signal was
  // sent, not that the process has already ended.
  Status terminate(uint32_t) override {
    if (::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0) != 0)
      return fail(errnoError("kill " + std::to_string(pid_), errno));
    return ok();
  }

 private:
  uint32_t pid_;
  // Keeps meaning the process it was opened for, even after that one's number is given to another.
  scopedFd pidfd_;
};

// Returns an empty string when the file cannot be opened, as when its process has just ended. One
// read of at most 512 bytes is made.
std::string readSmallFile(const std::string& path) {
  scopedStdioFile f(std::fopen(path.c_str(), "re"));
  if (!f) return {};
  char buf[512];
  size_t n = std::fread(buf, 1, sizeof buf, f.get());
  return std::string(buf, n);
}

Result<std::vector<processEntry>> snapshotProcesses() {
  scopedDir d(::opendir("/proc"));
  if (!d) return fail(errnoError("open /proc", errno));
  std::vector<processEntry> out;
  while (dirent* e = ::readdir(d.get())) {
    uint32_t pid = 0;
    const char* name = e->d_name;
    auto [p, ec] = std::from_chars(name, name + std::strlen(name), pid);
    if (ec != std::errc() || *p != '\0') continue;
    processEntry entry;
    entry.pid = pid;
    // "pid (comm) state ppid ...": comm may hold blanks and parentheses, so read from the last ')'.
    std::string stat = readSmallFile("/proc/" + std::to_string(pid) + "/stat");
    auto open = stat.find('(');
    auto close = stat.rfind(')');
    if (open != std::string::npos && close != std::string::npos && close > open) {
      entry.exeFile = stat.substr(open + 1, close - open - 1);
      unsigned ppid = 0;
      if (close + 4 < stat.size()) {
        const char* s = stat.data() + close + 4;
        std::from_chars(s, stat.data() + stat.size(), ppid);
      }
      entry.parentPid = ppid;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

Result<std::unique_ptr<openedProcess>> openProcess(uint32_t pid) {
  long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
  if (fd < 0) return fail(errnoError("open process " + std::to_string(pid), errno));
  return std::unique_ptr<openedProcess>(std::make_unique<posixProcess>(pid, scopedFd(static_cast<int>(fd))));
}

}  // namespace

processTableOps systemProcessTableOps() { return {snapshotProcesses, openProcess}; }

}  // namespace ombrix::platform
