#include "host/install.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/strings.h"
#include "host/host_version.h"
#include "platform/files.h"
#include "support/log.h"
#include "support/tempdir.h"

namespace ombrix::host {
namespace {

using testsupport::memoryLog;
using testing::tempDir;

void writeRaw(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// The callbacks in ops capture this, so a rig must stay where it was built: a copied or moved one
// would still count calls and read ctx in the old object.
struct installRig {
  tempDir dir;
  memoryLog log;
  std::vector<std::string> ended;  // paths the process test was asked about and accepted
  int endCalls = 0;
  int sleeps = 0;
  installOps ops{[this](Logger&, const pathTest& test) {
                   endCalls++;
                   // Four candidate paths are offered to the installer's own test: the copy, the
                   // copy in lower case, a name that merely begins with the copy's path, and
                   // another program in the same folder. What lands in ended shows how narrow the
                   // match is.
                   for (std::string p : {copy(), toLower(copy()), copy() + ".old", dir.file("other.exe")})
                     if (test(p)) ended.push_back(p);
                 },
                 [this](const Context&, std::chrono::milliseconds d) {
                   EXPECT_EQ(d, std::chrono::milliseconds(300));
                   sleeps++;
                   // sleeps is at least 1 here, so a cancelAtSleep of 0 never matches and the
                   // empty cancel is not called. A test that sets cancelAtSleep must also set
                   // cancel.
                   if (sleeps == cancelAtSleep) cancel();
                   return ctx.cancelled();
                 }};
  Context ctx = Context::background();
  CancelFunc cancel;
  int cancelAtSleep = 0;  // the wait during which the caller stops; none when 0
  std::string copy() const { return dir.file("Ombrix-Host.exe"); }
};

// The length is given because the third byte is a zero, at which a plain C string would end. 2
// letters, 2 control bytes and 13 characters of text make the 17 bytes that the log lines report.
const std::string kPayload = std::string("MZ\0\x01payload bytes", 17);

TEST(InstallHost, EqualCopyIsLeftAlone) {
  installRig r;
  writeRaw(r.copy(), kPayload);
  // The bytes would be equal after a rewrite too, so only the unchanged write time shows that the
  // file was not written again.
  auto before = std::filesystem::last_write_time(r.copy());
  auto got = installHostAt(r.ctx, r.log, r.copy(), kPayload, r.ops);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, r.copy());
  EXPECT_EQ(r.endCalls, 0);
  EXPECT_TRUE(r.log.lines().empty());
  EXPECT_EQ(std::filesystem::last_write_time(r.copy()), before);
}

TEST(InstallHost, DifferentOrMissingCopyIsReplacedThroughNew) {
  // The second old copy is the payload plus one byte, so comparing just the first 17 bytes would
  // wrongly take it for equal. The third is no file at all, and even then running copies are ended
  // once.
  for (std::optional<std::string> old : {std::optional<std::string>("older host"),
                                         std::optional<std::string>(kPayload + "x"), std::optional<std::string>()}) {
    SCOPED_TRACE(old ? *old : "missing");
    installRig r;
    if (old) writeRaw(r.copy(), *old);
    auto got = installHostAt(r.ctx, r.log, r.copy(), kPayload, r.ops);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(r.endCalls, 1);
    // The test accepts the copy's path in any letter case and nothing else.
    EXPECT_EQ(r.ended, (std::vector<std::string>{r.copy(), toLower(r.copy())}));
    // A failed read turns into an empty string, which cannot equal the payload, so it shows up as
    // a failed check.
    EXPECT_EQ(platform::readFile(r.copy()).value_or(""), kPayload);
    EXPECT_FALSE(platform::fileExists(r.copy() + ".new"));
    EXPECT_EQ(r.log.lines(), std::vector<std::string>{"host: installed Ombrix Host (17 bytes)"});
  }
}

// A payload larger than a slice is compared and written a slice at a time, and each time the part
// used so far is handed back: whether the copy is equal, differs late, or is missing.
TEST(InstallHost, PayloadIsHandedBackSliceBySlice) {
  std::string payload(2 * kPayloadSlice + 1000, '\0');
  for (size_t i = 0; i < payload.size(); i++) payload[i] = char(i * 7 + i / 4096);
  std::string lateDifference = payload;
  lateDifference[2 * kPayloadSlice + 10] ^= 1;
  struct row {
    const char* name;
    std::optional<std::string> old;
    std::vector<size_t> want;  // the lengths handed back, in order
  };
  const size_t a = kPayloadSlice, b = 2 * kPayloadSlice, all = payload.size();
  for (const auto& c : std::vector<row>{{"equal", payload, {a, b, all}},
                                        {"differs late", lateDifference, {a, b, all, a, b, all}},
                                        {"missing", std::nullopt, {a, b, all}}}) {
    SCOPED_TRACE(c.name);
    installRig r;
    if (c.old) writeRaw(r.copy(), *c.old);
    std::vector<size_t> handed;
    r.ops.release = [&](std::string_view done) {
      EXPECT_EQ(done.data(), payload.data());  // always from the payload's start
      handed.push_back(done.size());
    };
    auto got = installHostAt(r.ctx, r.log, r.copy(), payload, r.ops);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(handed, c.want);
    EXPECT_EQ(platform::readFile(r.copy()).value_or(""), payload);
  }
}

// Written again after a failed start: even a copy with the right bytes is replaced, which gives back
// a lost right to run it.
TEST(InstallHost, ReinstallWritesEvenAnEqualCopy) {
  installRig r;
  writeRaw(r.copy(), kPayload);
  // Taking the execute right away while the bytes stay equal makes a state that installHostAt
  // would leave alone, as it compares contents.
  std::filesystem::permissions(r.copy(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto got = reinstallHostAt(r.ctx, r.log, r.copy(), kPayload, r.ops);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(r.endCalls, 1);
  EXPECT_EQ(platform::readFile(r.copy()).value_or(""), kPayload);
  EXPECT_FALSE(platform::fileExists(r.copy() + ".new"));
  EXPECT_EQ(r.log.lines(), std::vector<std::string>{"host: installed Ombrix Host (17 bytes)"});
#ifndef _WIN32
  auto perms = std::filesystem::status(r.copy()).permissions();
  EXPECT_NE(perms & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
#endif
  // The good copy from the first call is still there, yet an empty payload is refused with the
  // same error as in a first install.
  auto none = reinstallHostAt(r.ctx, r.log, r.copy(), "", r.ops);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "Ombrix Host is not in this build");
}

TEST(InstallHost, NothingToInstall) {
  // The "x" only marks a path as given; the rig's own path is then used. Either an empty path or
  // an empty payload is enough to refuse, before processes are ended.
  for (auto [path, payload] : {std::pair<std::string, std::string>{"", kPayload}, {"x", ""}}) {
    installRig r;
    auto got = installHostAt(r.ctx, r.log, path.empty() ? "" : r.copy(), payload, r.ops);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "Ombrix Host is not in this build");
    EXPECT_FALSE(platform::fileExists(r.copy()));
    EXPECT_EQ(r.endCalls, 0);
  }
}

TEST(InstallHost, RenameIsTriedElevenTimesThenFails) {
  installRig r;
  // A folder with something in it cannot be replaced by a file.
  std::filesystem::create_directories(r.copy());
  writeRaw(r.copy() + "/inside", "x");
  auto got = installHostAt(r.ctx, r.log, r.copy(), kPayload, r.ops);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().text().starts_with("rename ")) << got.error().text();
  // Waits fall between tries, so eleven tries make ten waits, with none after the last failure.
  EXPECT_EQ(r.sleeps, 10);
  EXPECT_EQ(platform::readFile(r.copy() + ".new").value_or(""), kPayload);  // left behind
  EXPECT_TRUE(r.log.lines().empty());
}

TEST(InstallHost, StoppingDuringTheRenameTriesEndsThemWithTheCancellation) {
  installRig r;
  // The new context has to be stored in the rig, because the wait callback reads ctx there to tell
  // the installer to stop.
  std::tie(r.ctx, r.cancel) = withCancel(Context::background());
  r.cancelAtSleep = 2;
  std::filesystem::create_directories(r.copy());
  writeRaw(r.copy() + "/inside", "x");
  auto got = installHostAt(r.ctx, r.log, r.copy(), kPayload, r.ops);
  ASSERT_FALSE(got);
  // The cancellation replaces the rename error, so a caller can tell being stopped from a folder
  // that stayed blocked.
  EXPECT_EQ(got.error().text(), "context canceled");
  EXPECT_EQ(r.sleeps, 2);
}

TEST(HostToRun, UpdateOnlyWhenNewerAndPresent) {
  struct row {
    const char* name;
    std::optional<std::string> versionFile;
    std::optional<std::string> exeFor;  // the version whose executable exists
    bool wantUpdate;
  };
  // Versions compare part by part as numbers: 0.9.12 is older than 0.10.3 because 9 is below 10,
  // though as text it would sort higher. White space around the version is dropped before it goes
  // into the file name. The last row even creates "ombrix-host-.exe", so an empty version must be
  // refused by itself and not for lack of a file.
  const row rows[] = {
      {"no update", {}, {}, false},
      {"newer update", "0.11.0\r\n", "0.11.0", true},
      {"newer by a longer version", " 0.10.3.1 ", "0.10.3.1", true},
      {"newer but its file is missing", "0.11.0", {}, false},
      {"equal to the embedded one", "0.10.3", "0.10.3", false},
      {"older", "0.9.12", "0.9.12", false},
      {"empty version", "\n", "", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    tempDir dir;
    if (row.versionFile) writeRaw(dir.file("VERSION"), *row.versionFile);
    if (row.exeFor) writeRaw(dir.file("ombrix-host-" + *row.exeFor + ".exe"), "MZ");
    auto update = hostUpdate(dir.str());
    auto run = hostToRun("C:\\Agent\\ombrix-host.exe", update, "0.10.3");
    if (row.wantUpdate) {
      EXPECT_EQ(run.path, dir.file("ombrix-host-" + *row.exeFor + ".exe"));
      EXPECT_EQ(run.version, *row.exeFor);
    } else {
      EXPECT_EQ(run.path, "C:\\Agent\\ombrix-host.exe");
      EXPECT_EQ(run.version, "0.10.3");
    }
  }
}

TEST(HostUpdate, MissingExecutableMeansNoUpdate) {
  tempDir dir;
  writeRaw(dir.file("VERSION"), "0.12.0\n");
  auto u = hostUpdate(dir.str());
  EXPECT_EQ(u.version, "");
  EXPECT_EQ(u.path, "");
}

// A broken update moved aside is no longer the host to run, and the copy with the embedded version is.
TEST(HostUpdate, SetAsideUpdateGivesWayToTheCopy) {
  tempDir dir;
  writeRaw(dir.file("VERSION"), "0.11.0\n");
  std::string exe = dir.file("ombrix-host-0.11.0.exe");
  writeRaw(exe, "not a program");
  // The update is chosen although its content is no program: only the version and the presence of
  // the file count. That is why a broken one has to be moved away.
  ASSERT_EQ(hostToRun("C:\\Agent\\ombrix-host.exe", hostUpdate(dir.str()), "0.10.3").path, exe);

  auto moved = setAsideHostUpdate(exe);
  ASSERT_TRUE(moved) << moved.error().text();
  EXPECT_EQ(*moved, exe + ".bad");
  EXPECT_FALSE(platform::fileExists(exe));
  auto kept = platform::readFile(*moved);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, "not a program");  // kept for a look, not deleted
  // VERSION still says 0.11.0; the missing executable alone makes hostUpdate report nothing.
  auto run = hostToRun("C:\\Agent\\ombrix-host.exe", hostUpdate(dir.str()), "0.10.3");
  EXPECT_EQ(run.path, "C:\\Agent\\ombrix-host.exe");
  EXPECT_EQ(run.version, "0.10.3");

  auto again = setAsideHostUpdate(exe);  // gone meanwhile: an error, nothing else touched
  ASSERT_FALSE(again);
  EXPECT_TRUE(platform::fileExists(*moved));
}

TEST(Firewall, ScriptQuotesThePathAndNamesTheRule) {
  std::string s = firewallScript("C:\\O'Brien's\\ombrix-host.exe");
  // Inside a single-quoted PowerShell string a quote is written twice, so O'Brien's becomes
  // O''Brien''s. Without that the path would end the string early.
  EXPECT_NE(s.find("$program = 'C:\\O''Brien''s\\ombrix-host.exe'\n"), std::string::npos) << s;
  for (const char* part : {"Get-NetFirewallRule -DisplayName 'Ombrix Host' -ErrorAction SilentlyContinue",
                           "'10.77.0.0/255.255.255.0'", "Write-Output 'unchanged'", "Remove-NetFirewallRule",
                           "New-NetFirewallRule -DisplayName 'Ombrix Host' -Direction Inbound -Action Allow "
                           "-Profile Any -Program $program -RemoteAddress '10.77.0.0/24' | Out-Null",
                           "Write-Output 'added'"})
    EXPECT_NE(s.find(part), std::string::npos) << part;
}

TEST(Firewall, WhatIsLogged) {
  struct row {
    std::string output;
    bool failed;
    std::vector<std::string> want;
  };
  const row rows[] = {
      {"added\r\n", false, {"host: firewall opened for Ombrix Host on the cable's network"}},
      {"unchanged\r\n", false, {}},
      {"  Access is denied.\r\n", true, {"host: firewall rule: exit status 1 (Access is denied.)"}},
      {"", true, {"host: firewall rule: exit status 1 ()"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.output);
    memoryLog log;
    std::string script;
    std::optional<SteadyClock::duration> limit;
    auto [parent, stop] = withCancel(Context::background());
    bool cancelledWithCaller = false;
    allowHostThroughFirewall(parent, log, "C:\\Agent\\ombrix-host.exe", [&](const Context& ctx, std::string_view s) {
      script = s;
      // Stopping the caller's context while the script is "running" shows that the runner's
      // context is derived from it and not a separate one.
      stop();
      cancelledWithCaller = ctx.cancelled();
      if (auto d = ctx.deadline()) limit = *d - SteadyClock::now();
      platform::runResult res;
      res.output = row.output;
      if (row.failed) res.status = fail("exit status 1");
      return res;
    });
    EXPECT_EQ(log.lines(), row.want);
    EXPECT_EQ(script, firewallScript("C:\\Agent\\ombrix-host.exe"));
    ASSERT_TRUE(limit);
    // The time left is measured inside the call, a little after the limit was set, so it is at
    // most 30 s; the 5 s below that allow for a slow machine.
    EXPECT_GT(*limit, std::chrono::seconds(25));
    EXPECT_LE(*limit, std::chrono::seconds(30));
    EXPECT_TRUE(cancelledWithCaller);
  }
}

}  // namespace
}  // namespace ombrix::host
