/*
 * Follows files queued on this machine until the Mac has fetched them. Some tests build an item
 * straight from paths and look at its listing; others go over HTTP to a running helper, where
 * queueing returns the id that the download and done calls need. The send-to command is tested on
 * top of that, finding the helper through an info file that holds its port and token. The shortcut
 * tests at the end need no server: a fake shell records the script it is given.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "base/timefmt.h"
#include "fakes.h"
#include "helper/fs_path.h"
#include "helper/helper_info.h"
#include "helper/outbox_item.h"
#include "helper/send_to.h"
#include "support/tempdir.h"
#include "http/client.h"
#include "platform/files.h"

namespace ombrix::helper {
namespace {

using namespace testsupport;
namespace fs = std::filesystem;

// A new fixture is built for each test, so every test starts with an empty outbox and with ids
// counting from 1.
class OutboxTest : public ::testing::Test {
 protected:
  // Takes a path with forward slashes and joins it part by part, so the result has the platform's
  // separators. The parent folders must come first, because an ofstream creates none. The stream
  // is a temporary and closes at the end of its statement, so the content is on disk when the path
  // is returned.
  std::string make(const std::string& rel, const std::string& content = "x") {
    std::string p = root.str();
    for (const auto& part : splitString(rel, '/')) p = joinUnder(p, part);
    fs::create_directories(fsPath(parentOf(p)));
    std::ofstream(fsPath(p), std::ios::binary) << content;
    return p;
  }
  std::string folder(const std::string& rel) {
    std::string p = root.str();
    for (const auto& part : splitString(rel, '/')) p = joinUnder(p, part);
    fs::create_directories(fsPath(p));
    return p;
  }
  // The header set is taken by value, so adding the token leaves the caller's copy as it was and a
  // test can reuse it. An error status comes back as a normal response; only a request that got no
  // response throws, which fails the test. The timeout turns a hanging server into such a failure.
  http::clientResponse call(const std::string& method, const std::string& path, const std::string& body = "",
                            http::Header h = {}) {
    h.set(kTokenHeader, kTestToken);
    auto [ctx, cancel] = withTimeout(Context::background(), std::chrono::seconds(20));
    ScopedCancel guard(cancel);
    auto r = http::request(ctx, method, t.url(path), body, h);
    if (!r) throw std::runtime_error(r.error().text());
    return *r;
  }
  // Returns an empty id if the reply has none. The status check is an EXPECT because a fatal
  // assertion cannot be used in a function that returns a value.
  std::string queue(const std::vector<std::string>& paths) {
    json::array a;
    for (const auto& p : paths) a.emplace_back(p);
    json::object o;
    o["paths"] = a;
    auto r = call("POST", "/outbox", json::encode(o));
    EXPECT_EQ(r.status, 200) << r.body;
    auto back = json::parseObject(r.body);
    return back && back->contains("id") ? std::string(back->at("id").as_string()) : "";
  }

  testing::tempDir root;
  // Declared after the folder and so destroyed before it: the helper is gone before the files it
  // may be serving.
  helperUnderTest t;
};

std::vector<std::string> filePaths(const outboxItem& item) {
  std::vector<std::string> out;
  for (const auto& f : item.Files) out.push_back(f.Path);
  return out;
}

TEST_F(OutboxTest, TopLevelNamesNeverCollide) {
  auto a = make("one/report.pdf", "12345");
  auto b = make("two/report.pdf", "1");
  auto c = make("three/REPORT.PDF", "");
  auto item = buildOutboxItem({a, b, c}, {}, {});
  ASSERT_TRUE(item) << item.error().text();
  // Names are compared without case but keep their own spelling, so the third file is numbered 3
  // and stays in capitals. The total is 5 + 1 + 0 bytes; the empty file is listed all the same.
  EXPECT_EQ(filePaths(*item), (std::vector<std::string>{"report.pdf", "report (2).pdf", "REPORT (3).PDF"}));
  EXPECT_EQ(item->Total, 6);
  EXPECT_EQ(item->abs.at("report (2).pdf"), b);
  EXPECT_TRUE(item->Dirs.empty());
}

TEST_F(OutboxTest, FoldersAreWalkedInNameOrder) {
  make("Photos/b.jpg", "bb");
  make("Photos/a/z.txt", "zzz");
  make("Photos/c.txt");
  make("Photos/A.txt");
  folder("Photos/Empty");
  std::string photos = joinUnder(root.str(), "Photos");
#ifndef _WIN32
  // Neither link appears in the lists below: the walk leaves out links to files and to folders. On
  // Windows creating a link can need a special right, so this part is built only elsewhere.
  fs::create_symlink(fsPath(joinUnder(photos, "b.jpg")), fsPath(joinUnder(photos, "link.jpg")));
  fs::create_directory_symlink(fsPath(joinUnder(photos, "a")), fsPath(joinUnder(photos, "linkdir")));
#endif
  // The separator at the end must not cost the folder its name: the listed paths still start with
  // "Photos".
  auto item = buildOutboxItem({photos + kPathSeparator}, {}, {});
  ASSERT_TRUE(item) << item.error().text();
  // Order goes by byte value, which puts "A.txt" before "a" and both before "b.jpg". The contents
  // of a folder appear at the place of its name, so "a/z.txt" comes ahead of "b.jpg".
  EXPECT_EQ(filePaths(*item),
            (std::vector<std::string>{"Photos/A.txt", "Photos/a/z.txt", "Photos/b.jpg", "Photos/c.txt"}));
  EXPECT_EQ(item->Dirs, (std::vector<std::string>{"Photos", "Photos/Empty", "Photos/a"}));
  EXPECT_EQ(item->Total, 7);
  EXPECT_EQ(item->abs.at("Photos/a/z.txt"), joinUnder(joinUnder(photos, "a"), "z.txt"));
}

TEST_F(OutboxTest, ListingShape) {
  std::string empty = folder("Empty");
  // Dividing 1797775385 by 60 leaves 5, and 250 ms prints as .25 without its last zero, hence the
  // ":05.25" looked for below. The rest of the timestamp is not pinned.
  auto item = buildOutboxItem({empty}, SysClock::from_time_t(1797775385) + std::chrono::milliseconds(250), {});
  ASSERT_TRUE(item);
  item->ID = "o7";
  std::string created = formatRFC3339Nano(item->Created);
  EXPECT_NE(created.find(":05.25"), std::string::npos) << created;
  // An empty list is written as null, not as [], for files here and for dirs further down. A
  // reader of the listing has to accept both forms.
  EXPECT_EQ(json::encode(outboxItemJSON(*item)),
            "{\"id\":\"o7\",\"created\":\"" + created + "\",\"files\":null,\"dirs\":[\"Empty\"],\"total_bytes\":0}");
  auto file = make("f.bin", "abc");
  auto withFile = buildOutboxItem({file}, {}, {});
  ASSERT_TRUE(withFile);
  auto o = outboxItemJSON(*withFile).as_object();
  EXPECT_EQ(json::encode(o.at("files")), "[{\"path\":\"f.bin\",\"size\":3}]");
  EXPECT_TRUE(o.at("dirs").is_null());
}

TEST_F(OutboxTest, OneMissingPathQueuesNothing) {
  auto good = make("good.txt");
  std::string missing = joinUnder(root.str(), "missing.txt");
  auto item = buildOutboxItem({good, missing}, {}, {});
  ASSERT_FALSE(item);
  // rfind with position 0 tests for a prefix. What follows the path is the system's own wording,
  // which differs between platforms.
  EXPECT_EQ(item.error().text().rfind("stat " + missing + ": ", 0), 0u) << item.error().text();

  json::object body;
  body["paths"] = json::array{json::value(good), json::value(missing)};
  auto r = call("POST", "/outbox", json::encode(body));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, json::encode(json::object{{"error", item.error().text()}}) + "\n");
  // The good path came first in the request, yet nothing is queued: one bad path refuses the whole
  // request.
  EXPECT_EQ(call("GET", "/outbox").body, "{\"items\":[]}\n");
}

TEST_F(OutboxTest, AddRefusesWhatIsNoListOfPaths) {
  // The last body is a proper list, but its one path alone fills 1 MiB. It gets the same answer as
  // a missing list, not the stat error that a path without a file would bring.
  const std::string bodies[] = {"", "x", "{}", "{\"paths\":[]}", "{\"paths\":null}", "{\"paths\":[2]}",
                                "{\"paths\":[\"" + std::string(1 << 20, 'p') + "\"]}"};
  for (const auto& b : bodies) {
    auto r = call("POST", "/outbox", b);
    EXPECT_EQ(r.status, 400) << b.substr(0, 30);
    EXPECT_EQ(r.body, "{\"error\":\"paths required\"}\n");
  }
}

TEST_F(OutboxTest, IdsAreSharedWithDrops) {
  fs::create_directories(fsPath(joinUnder(root.str(), "Desktop")));
  t.shell.desktop = joinUnder(root.str(), "Desktop");
  auto file = make("a.txt");
  // Drops and outbox items draw from one counter and differ only in the letter in front, so the
  // four calls below give d1, o2, d3 and o4.
  auto drop = [&] {
    auto r = call("POST", "/drop", "{\"names\":[\"n\"]}");
    return std::string(json::parseObject(r.body)->at("id").as_string());
  };
  EXPECT_EQ(drop(), "d1");
  EXPECT_EQ(queue({file}), "o2");
  EXPECT_EQ(drop(), "d3");
  EXPECT_EQ(queue({file}), "o4");
}

TEST_F(OutboxTest, DownloadWholeAndByRange) {
  std::string content;
  // The letters repeat every 26 bytes, so each range has known content: bytes 0 to 9 are
  // "abcdefghij".
  for (int i = 0; i < 100000; ++i) content.push_back(static_cast<char>('a' + i % 26));
  make("Photos/big.bin", content);
  std::string id = queue({joinUnder(root.str(), "Photos")});
  EXPECT_EQ(t.log.lines().back(), "outbox " + id + ": 1 file(s), 100000 bytes queued for the Mac");

  auto whole = call("GET", "/outbox/" + id + "/file?path=Photos%2Fbig.bin");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, content);
  EXPECT_EQ(whole.header.get("Content-Type"), "application/octet-stream");
  EXPECT_EQ(whole.header.get("Accept-Ranges"), "bytes");
  EXPECT_FALSE(whole.header.get("Last-Modified").empty());
  EXPECT_TRUE(whole.header.get("Content-Disposition").empty());

  http::Header range;
  range.set("Range", "bytes=0-9");
  auto part = call("GET", "/outbox/" + id + "/file?path=Photos/big.bin", "", range);
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "abcdefghij");
  // The file has 100000 bytes, so a range that starts at 200000 holds nothing and is answered with
  // 416.
  range.set("Range", "bytes=200000-");
  EXPECT_EQ(call("GET", "/outbox/" + id + "/file?path=Photos/big.bin", "", range).status, 416);
  http::Header since;
  since.set("If-Modified-Since", whole.header.get("Last-Modified"));
  EXPECT_EQ(call("GET", "/outbox/" + id + "/file?path=Photos/big.bin", "", since).status, 304);

  struct Case {
    std::string path;
    std::string error;
  };
  // Files are found by their exact listed path. Another letter case, a folder or a request without
  // a path all count as an unknown file, while a wrong id is reported first as an unknown item.
  const Case misses[] = {{"/outbox/o99/file?path=Photos/big.bin", "unknown item"},
                         {"/outbox/" + id + "/file?path=photos/big.bin", "unknown file"},
                         {"/outbox/" + id + "/file?path=Photos", "unknown file"},
                         {"/outbox/" + id + "/file", "unknown file"}};
  for (const auto& m : misses) {
    auto r = call("GET", m.path);
    EXPECT_EQ(r.status, 404) << m.path;
    EXPECT_EQ(r.body, "{\"error\":\"" + m.error + "\"}\n") << m.path;
  }
  // The queue keeps paths, not contents. A file deleted after queueing is still known to the item,
  // so the download fails with an open error and not with "unknown file".
  fs::remove(fsPath(joinUnder(joinUnder(root.str(), "Photos"), "big.bin")));
  auto gone = call("GET", "/outbox/" + id + "/file?path=Photos/big.bin");
  EXPECT_EQ(gone.status, 404);
  EXPECT_NE(gone.body.find("\"error\":\"open "), std::string::npos) << gone.body;
}

TEST_F(OutboxTest, DoneAndExpiry) {
  auto file = make("a.txt");
  std::string first = queue({file});
  t.clock.advance(std::chrono::hours(1));
  std::string second = queue({file});
  std::string third = queue({file});
  // Asking for the ids is a listing, so each call of this lambda also drops whatever has expired
  // by then.
  auto ids = [&] {
    auto o = json::parseObject(call("GET", "/outbox").body);
    std::vector<std::string> out;
    for (const auto& i : o->at("items").as_array()) out.emplace_back(i.as_object().at("id").as_string());
    return out;
  };
  EXPECT_EQ(ids(), (std::vector<std::string>{first, second, third}));
  EXPECT_EQ(call("POST", "/outbox/" + second + "/done").body, "{\"ok\":true}\n");
  // An id that was never queued gets the same answer and the same log line, so repeating a done
  // call is no error.
  EXPECT_EQ(call("POST", "/outbox/o404/done").body, "{\"ok\":true}\n");
  EXPECT_EQ(t.log.lines().back(), "outbox o404: delivered to the Mac");
  EXPECT_EQ(ids(), (std::vector<std::string>{first, third}));

  t.clock.advance(std::chrono::hours(23) - std::chrono::seconds(1));
  EXPECT_EQ(ids(), (std::vector<std::string>{first, third}));  // 23:59:59 old
  t.clock.advance(std::chrono::seconds(1));
  // The first item is now exactly 24 hours old and the third 23. This download has to come before
  // the next listing, which removes the first item and makes the same request fail below.
  EXPECT_EQ(call("GET", "/outbox/" + first + "/file?path=a.txt").status, 200);  // expiry happens at a listing
  EXPECT_EQ(ids(), (std::vector<std::string>{third}));
  EXPECT_EQ(call("GET", "/outbox/" + first + "/file?path=a.txt").body, "{\"error\":\"unknown item\"}\n");
}

TEST_F(OutboxTest, SendToMessages) {
  auto file = make("send.txt");
  std::string info = joinUnder(joinUnder(root.str(), "Ombrix"), "helper.json");
  // The info file does not exist yet either, so this also shows that an empty selection is
  // reported before the helper is looked for.
  EXPECT_EQ(runSendTo(Context::background(), {}, info).error().text(), kNoFilesChosen);
  EXPECT_EQ(runSendTo(Context::background(), {file}, info).error().text(), kNotRunningYet);

  ASSERT_TRUE(writeHelperInfo(info, t.server->port, kTestToken));
  ASSERT_TRUE(runSendTo(Context::background(), {file}, info));
  auto listed = json::parseObject(call("GET", "/outbox").body);
  ASSERT_EQ(listed->at("items").as_array().size(), 1u);

  auto missing = joinUnder(root.str(), "nope");
  auto refused = runSendTo(Context::background(), {file, missing}, info);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text().rfind("could not send to the Mac: stat " + missing + ": ", 0), 0u)
      << refused.error().text();

  ASSERT_TRUE(writeHelperInfo(info, t.server->port, "stale"));
  EXPECT_EQ(runSendTo(Context::background(), {file}, info).error().text(), "could not send to the Mac: bad token");

  {
    // Binds a real port and gives it up at the end of the block. The info file then names a port
    // that refuses connections, as it would after a helper has ended.
    http::Server closed([](http::ResponseWriter&, http::Request&) {}, {});
    auto port = closed.listen("127.0.0.1", 0);
    ASSERT_TRUE(port);
    ASSERT_TRUE(writeHelperInfo(info, *port, kTestToken));
  }  // nothing listens there now
  EXPECT_EQ(runSendTo(Context::background(), {file}, info).error().text(), kNotRunningNow);

  ASSERT_TRUE(platform::writeFileAtomic(info, "{\"port\":\"x\"}"));
  EXPECT_EQ(runSendTo(Context::background(), {file}, info).error().text(), "json: cannot unmarshal string into field port of type int");
}

TEST(SendToShortcut, ScriptText) {
  // PowerShell ends a single-quoted string at a quote, so each quote in a path is doubled. The
  // lines that use $env are double-quoted, since single quotes would keep the variable from being
  // expanded.
  EXPECT_EQ(sendToShortcutScript("C:\\Users\\O'Brien\\AppData\\Roaming\\Microsoft\\Windows\\SendTo\\Mac (Ombrix).lnk",
                                 "C:\\Program Files\\O'mbrix\\ombrix-agent.exe"),
            "$s = (New-Object -ComObject WScript.Shell).CreateShortcut("
            "'C:\\Users\\O''Brien\\AppData\\Roaming\\Microsoft\\Windows\\SendTo\\Mac (Ombrix).lnk')\n"
            "$s.TargetPath = \"$env:SystemRoot\\System32\\conhost.exe\"\n"
            "$s.Arguments = '--headless \"C:\\Program Files\\O''mbrix\\ombrix-agent.exe\" sendto'\n"
            "$s.IconLocation = \"$env:SystemRoot\\System32\\imageres.dll,104\"\n"
            "$s.Description = 'Send to the Mac with Ombrix'\n"
            "$s.WindowStyle = 7\n"
            "$s.Save()\n");
}

TEST(SendToShortcut, WrittenOnlyIntoAnExistingFolder) {
  std::string sendTo = joinUnder(joinUnder(joinUnder("roaming", "Microsoft"), "Windows"), "SendTo");
  auto exe = []() -> Result<std::string> { return std::string("C:\\a\\ombrix-agent.exe"); };
  struct Case {
    std::string appData;
    bool folderExists;
    bool exeKnown;
    Status run;
    size_t scripts;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"roaming", true, true, ok(), 1, {}},
      {"roaming", true, true, fail("exit status 1"), 1, {"helper: could not add Send to > Mac: exit status 1"}},
      {"roaming", false, true, ok(), 0, {}},
      {"", true, true, ok(), 0, {}},
      {"roaming", true, false, ok(), 0, {}},
  };
  for (const auto& c : cases) {
    fakeShell shell;
    if (c.folderExists) shell.folders = {sendTo};
    shell.scriptResult = {"", c.run};
    memoryLog log;
    // The two lambdas have different types, so one is wrapped in std::function to give the
    // conditional a common type.
    installSendTo(Context::background(), log, {c.exeKnown ? std::function<Result<std::string>()>(exe)
                                   : [] { return Result<std::string>(fail("no path")); },
                        c.appData, shell});
    ASSERT_EQ(shell.scripts.size(), c.scripts) << c.appData << c.folderExists;
    if (c.scripts) {
      EXPECT_EQ(shell.scripts[0], sendToShortcutScript(joinUnder(sendTo, "Mac (Ombrix).lnk"), "C:\\a\\ombrix-agent.exe"));
    }
    EXPECT_EQ(log.lines(), c.log);
  }
}

// The shortcut's script runs on the task's context: a helper that stops ends it.
TEST(SendToShortcut, ItsScriptEndsWithTheCallersContext) {
  std::string sendTo = joinUnder(joinUnder(joinUnder("roaming", "Microsoft"), "Windows"), "SendTo");
  fakeShell shell;
  shell.folders = {sendTo};
  shell.scriptResult = {"", ok()};
  bool cancelledInScript = false;
  shell.duringScript = [&](const Context& ctx) { cancelledInScript = ctx.cancelled(); };
  auto [ctx, cancel] = withCancel(Context::background());
  // Cancelled before the install begins. The script is still handed to the shell once, and the
  // cancelled state it sees there shows that the caller's own context was passed on.
  cancel();
  memoryLog log;
  installSendTo(ctx, log, {[]() -> Result<std::string> { return std::string("C:\\a\\ombrix-agent.exe"); }, "roaming",
                           shell});
  ASSERT_EQ(shell.scripts.size(), 1u);
  EXPECT_TRUE(cancelledInScript);
}

}  // namespace
}  // namespace ombrix::helper
