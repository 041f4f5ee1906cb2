#include "platform/process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#endif

#include "http/client.h"
#include "http/server.h"
#include "platform/files.h"
#include "platform/powershell.h"
#include "support.h"

namespace ombrix::platform {
namespace {

using namespace std::chrono_literals;

#ifdef _WIN32
const std::string kShell = "cmd.exe";
std::vector<std::string> script(const std::string& s) { return {"/c", s}; }
// Writes to both streams in turn and ends with status 3, so one command serves to check order,
// filtering and failure.
const char* kOutThenErr = "echo out& echo err 1>&2& echo again& exit 3";
// Runs for about half a minute, far longer than the cancellation test lets it.
const char* kLong = "ping -n 30 127.0.0.1 >NUL";
#else
const std::string kShell = "sh";
std::vector<std::string> script(const std::string& s) { return {"-c", s}; }
const char* kOutThenErr = "echo out; echo err 1>&2; echo again; exit 3";
const char* kLong = "sleep 30";
#endif

constexpr const char* kHandlesRole = "OMBRIX_TEST_REPORT_HANDLES";

// When a test starts this binary again with kHandlesRole set, the process prints what it holds besides
// its standard streams, one line each, and ends before any test runs. Linux: every descriptor above 2
// with its target. Windows: of the handle values named in the variable ("v,v,..."), each that is a
// socket ("socket" and its port) or a file ("file" and its path) in this process.
[[maybe_unused]] const bool handlesRole = [] {
  const char* role = std::getenv(kHandlesRole);
  if (!role) return false;
#ifdef _WIN32
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  for (const char* p = role; *p;) {
    char* end = nullptr;
    unsigned long long v = std::strtoull(p, &end, 10);
    if (end == p) break;
    p = *end ? end + 1 : end;
    sockaddr_in addr{};
    int len = sizeof addr;
    if (getsockname(static_cast<SOCKET>(v), reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      std::printf("socket %u\n", ntohs(addr.sin_port));
      continue;
    }
    wchar_t path[1024];
    DWORD n = GetFinalPathNameByHandleW(reinterpret_cast<HANDLE>(v), path, 1024, 0);
    if (n > 0 && n < 1024) std::printf("file %ls\n", path);
  }
#else
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = d ? readdir(d) : nullptr) {
    int fd = std::atoi(e->d_name);
    if (e->d_name[0] == '.' || fd < 3 || fd == dirfd(d)) continue;
    char target[1024] = {};
    ssize_t n = readlink(("/proc/self/fd/" + std::string(e->d_name)).c_str(), target, sizeof target - 1);
    std::printf("%d %s\n", fd, n > 0 ? target : "?");
  }
#endif
  std::fflush(stdout);
  _exit(0);
}();

// Makes Windows output comparable: "err \r\n" becomes "err\n". Only a blank directly before a line
// feed or the end is dropped, so of two blanks there the first stays.
std::string normalize(std::string s) {
  std::erase(s, '\r');
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == ' ' && (i + 1 == s.size() || s[i + 1] == '\n')) continue;  // cmd's trailing blanks
    out += s[i];
  }
  return out;
}

TEST(RunProgram, CollectsOutputAndErrorInOrderWithTheExitStatus) {
  auto r = runProgram(Context::background(), kShell, script(kOutThenErr));
  EXPECT_EQ(normalize(r.output), "out\nerr\nagain\n");
  // A failing program still delivers its output; the status is reported separately.
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().text(), "exit status 3");
}

TEST(RunProgram, StdoutOnlyDropsTheErrors) {
  runOptions o;
  o.stdoutOnly = true;
  o.noWindowFlag = true;
  auto r = runProgram(Context::background(), kShell, script(kOutThenErr), o);
  // The line written to standard error is gone, and the two others keep their order.
  EXPECT_EQ(normalize(r.output), "out\nagain\n");
}

TEST(RunProgram, SuccessIsNoError) {
  auto r = runProgram(Context::background(), kShell, script("echo fine"));
  EXPECT_TRUE(r.status) << r.status.error().text();
  EXPECT_EQ(normalize(r.output), "fine\n");
}

#ifndef _WIN32
TEST(RunProgram, ArgumentsArriveUnchanged) {
  // printf repeats its format for each argument, so the brackets show where each one begins and
  // ends.
  auto r = runProgram(Context::background(), "printf", {"[%s]", "a b", "", "\"q\"", "back\\slash"});
  EXPECT_TRUE(r.status);
  EXPECT_EQ(r.output, "[a b][][\"q\"][back\\slash]");
}
#endif

// The lookup error names the program as it was given and the search path in the platform's own
// spelling.
TEST(RunProgram, MissingProgramIsNotFound) {
  auto r = runProgram(Context::background(), "no-such-program-ombrix.exe", {});
  ASSERT_FALSE(r.status);
#ifdef _WIN32
  EXPECT_EQ(r.status.error().text(), "exec: \"no-such-program-ombrix.exe\": executable file not found in %PATH%");
#else
  EXPECT_EQ(r.status.error().text(), "exec: \"no-such-program-ombrix.exe\": executable file not found in $PATH");
#endif
}

TEST(RunProgram, CancellationKillsTheProgram) {
  auto [ctx, cancel] = withTimeout(Context::background(), 300ms);
  auto start = std::chrono::steady_clock::now();
  auto r = runProgram(ctx, kShell, script(kLong));
  ASSERT_FALSE(r.status);
  // The reason is the context's deadline, not the exit status of the killed program.
  EXPECT_EQ(r.status.error().text(), "context deadline exceeded");
  // Well short of the program's own 30 seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST(RunProgram, AlreadyCancelledStartsNothing) {
  auto [ctx, cancel] = withCancel(Context::background());
  cancel();
  auto r = runProgram(ctx, kShell, script("echo should-not-run"));
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.output, "");
}

#ifndef _WIN32
// Relies on a machine that has no powershell.exe on its search path.
TEST(PowerShell, WithoutPowerShellTheProgramIsNotFound) {
  auto r = powershell(Context::background(), "Get-NetAdapter");
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().text(), "exec: \"powershell.exe\": executable file not found in $PATH");
  EXPECT_FALSE(hiddenPowerShell(Context::background(), "Get-Date").status);
}

TEST(PowerShell, PassesTheScriptAsOneArgumentAfterTheFixedOptions) {
  auto dir = std::filesystem::temp_directory_path() / ("ombrix-ps-" + std::to_string(ownProcessId()));
  std::filesystem::create_directories(dir);
  auto fake = dir / "powershell.exe";
  {
    std::ofstream f(fake);
    f << "#!/bin/sh\nfor a in \"$@\"; do printf '<%s>' \"$a\"; done\necho\necho to-stderr >&2\n";
  }
  std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
  const char* oldPath = std::getenv("PATH");
  std::string saved = oldPath ? oldPath : "";
  setenv("PATH", (dir.string() + ":" + saved).c_str(), 1);

  std::string script = "$a = \"x y\"; Write-Output $a";
  auto r = powershell(Context::background(), script);
  auto h = hiddenPowerShell(Context::background(), script);
  setenv("PATH", saved.c_str(), 1);
  std::filesystem::remove_all(dir);

  EXPECT_TRUE(r.status) << r.status.error().text();
  std::string args = "<-NoProfile><-NonInteractive><-ExecutionPolicy><Bypass><-Command><" + script + ">\n";
  EXPECT_EQ(r.output, args + "to-stderr\n");
  EXPECT_EQ(h.output, args);  // standard output only
}
#endif

// The sockets this process holds, and whether a started program could get one of them.
#ifdef _WIN32
// Bound ones only: the socket Asio keeps ready for the next accept holds nothing until a connection
// comes, and is made not inheritable as that connection is taken (a program started meanwhile gets
// only the handles its start lists).
std::set<uintptr_t> openSockets() {
  std::set<uintptr_t> out;
  for (uintptr_t v = 4; v < 8192; v += 4) {
    sockaddr_in addr{};
    int len = sizeof addr;
    if (getsockname(static_cast<SOCKET>(v), reinterpret_cast<sockaddr*>(&addr), &len) == 0 && addr.sin_port != 0)
      out.insert(v);
  }
  return out;
}
bool inheritable(uintptr_t s) {
  DWORD flags = 0;
  return GetHandleInformation(reinterpret_cast<HANDLE>(s), &flags) && (flags & HANDLE_FLAG_INHERIT);
}
#else
std::set<int> openSockets() {
  std::set<int> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(e.path(), ec);
    if (!ec && target.string().starts_with("socket:")) out.insert(std::atoi(e.path().filename().c_str()));
  }
  return out;
}
bool inheritable(int fd) { return !(fcntl(fd, F_GETFD) & FD_CLOEXEC); }
#endif

// A program started while the agent serves a request (the capture, the link opener) gets its standard
// streams and nothing else: not the listening socket, not the request's connection, not the client
// connection that asked, not an open file.
// GCC 12 sees an out-of-bounds or overlapping copy in the std::string code inlined here; there is none.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
TEST(RunProgram, StartedProgramsInheritNothingButTheStandardStreams) {
  testing::tempDir dir;
  std::string filePath = dir.file("held open");
#ifdef _WIN32
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE file = CreateFileW(std::filesystem::path(filePath).wstring().c_str(), GENERIC_WRITE, 0, &inherit,
                            CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  struct closer {
    HANDLE h;
    ~closer() { CloseHandle(h); }
  } fileCloser{file};
  std::string handles = std::to_string(reinterpret_cast<uintptr_t>(file));
  // Handle values of this process up to a bound: whichever of them the listener and connections got.
  for (uintptr_t v = 4; v < 8192; v += 4) handles += "," + std::to_string(v);
  _putenv_s(kHandlesRole, handles.c_str());
#else
  int file = ::open(filePath.c_str(), O_CREAT | O_WRONLY, 0600);  // inheritable on purpose
  ASSERT_GE(file, 3);
  struct closer {
    int fd;
    ~closer() { ::close(fd); }
  } fileCloser{file};
  setenv(kHandlesRole, "1", 1);
#endif
  auto self = ownExecutablePath();
  ASSERT_TRUE(self) << self.error().text();
  // Sockets are close-on-exec or not inheritable from their creation, whatever a runner passes on.
  auto inheritableSockets = [before = openSockets()] {
    std::string out;
    for (auto s : openSockets())
      if (!before.contains(s) && inheritable(s)) out += " " + std::to_string(s);
    return out;
  };
  std::string lacking, sockets;

  http::Server server([&](http::ResponseWriter& w, http::Request&) {
    lacking = inheritableSockets();
    sockets = std::to_string(openSockets().size());
    auto r = runProgram(Context::background(), *self, {});
    (void)w.write(r.status ? r.output : "failed: " + r.status.error().text());
  }, {});
  auto port = server.listen("127.0.0.1", 0);
  ASSERT_TRUE(port) << port.error().text();
  auto [ctx, cancel] = withCancel(Context::background());
  std::thread serving([&server, ctx = ctx] { (void)server.serve(ctx); });
  auto reply = http::request(Context::background(), "GET", "http://127.0.0.1:" + std::to_string(*port) + "/");
  cancel();
  serving.join();
#ifdef _WIN32
  _putenv_s(kHandlesRole, "");
#else
  unsetenv(kHandlesRole);
#endif
  ASSERT_TRUE(reply) << reply.error().text();
  std::string held = normalize(reply->body);
  EXPECT_EQ(held.find("failed"), std::string::npos) << held;
  EXPECT_EQ(held.find("socket"), std::string::npos) << held;
  EXPECT_EQ(held.find("held open"), std::string::npos) << held;
#ifndef _WIN32
  EXPECT_EQ(held, "") << "descriptors besides 0, 1 and 2";
#endif
  EXPECT_EQ(lacking, "") << "inheritable sockets among " << sockets;
}
#pragma GCC diagnostic pop

TEST(OwnProcess, PathAndId) {
  auto p = ownExecutablePath();
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_TRUE(std::filesystem::path(*p).is_absolute()) << *p;
  // Ties the test to the name of its own program: it fails if the executable is renamed to
  // something without test_core.
  EXPECT_NE(baseName(*p).find("test_core"), std::string::npos) << *p;
  EXPECT_NE(ownProcessId(), 0u);
}

}  // namespace
}  // namespace ombrix::platform
