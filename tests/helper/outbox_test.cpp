#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "base/json.h"
#include "base/timefmt.h"
#include "fakes.h"
#include "helper/fs_path.h"
#include "helper/helper_info.h"
#include "helper/outbox/outbox_item.h"
#include "helper/outbox/send_to.h"
#include "support/tempdir.h"
#include "http/client.h"
#include "helper/outbox/served_file.h"
#include "platform/files.h"

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace ombrix::helper {
namespace {

using namespace testsupport;
namespace fs = std::filesystem;

class OutboxTest : public ::testing::Test {
 protected:
  // The path of rel ("/" between names) under the test's folder.
  std::string at(const std::string& rel) {
    std::string p = root.str();
    for (const auto& part : splitString(rel, '/')) p = platform::joinPath(p, part);
    return p;
  }
  std::string make(const std::string& rel, const std::string& content = "x") {
    std::string p = at(rel);
    fs::create_directories(platform::toPath(parentOf(p)));
    std::ofstream(platform::toPath(p), std::ios::binary) << content;
    return p;
  }
  std::string folder(const std::string& rel) {
    std::string p = at(rel);
    fs::create_directories(platform::toPath(p));
    return p;
  }
  http::clientResponse call(const std::string& method, const std::string& path, const std::string& body = "",
                            http::Header h = {}) {
    h.set(kTokenHeader, kTestToken);
    auto [ctx, cancel] = withTimeout(Context::background(), std::chrono::seconds(20));
    ScopedCancel guard(cancel);
    auto r = http::request(ctx, method, t.url(path), body, h);
    if (!r) throw std::runtime_error(r.error().text());
    return *r;
  }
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
  std::string photos = platform::joinPath(root.str(), "Photos");
#ifndef _WIN32
  fs::create_symlink(platform::toPath(platform::joinPath(photos, "b.jpg")), platform::toPath(platform::joinPath(photos, "link.jpg")));
  fs::create_directory_symlink(platform::toPath(platform::joinPath(photos, "a")), platform::toPath(platform::joinPath(photos, "linkdir")));
#endif
  auto item = buildOutboxItem({photos + kPathSeparator}, {}, {});
  ASSERT_TRUE(item) << item.error().text();
  EXPECT_EQ(filePaths(*item),
            (std::vector<std::string>{"Photos/A.txt", "Photos/a/z.txt", "Photos/b.jpg", "Photos/c.txt"}));
  EXPECT_EQ(item->Dirs, (std::vector<std::string>{"Photos", "Photos/Empty", "Photos/a"}));
  EXPECT_EQ(item->Total, 7);
  EXPECT_EQ(item->abs.at("Photos/a/z.txt"), platform::joinPath(platform::joinPath(photos, "a"), "z.txt"));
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
  std::string missing = platform::joinPath(root.str(), "missing.txt");
  auto item = buildOutboxItem({good, missing}, {}, {});
  ASSERT_FALSE(item);
  EXPECT_EQ(item.error().text().rfind("stat " + missing + ": ", 0), 0u) << item.error().text();

  json::object body;
  body["paths"] = json::array{json::value(good), json::value(missing)};
  auto r = call("POST", "/outbox", json::encode(body));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, json::encode(json::object{{"error", item.error().text()}}) + "\n");
  EXPECT_EQ(call("GET", "/outbox").body, "{\"items\":[]}\n");
}

// A root has no name to list it under: refused whole, with the reason for the person who sent it.
TEST_F(OutboxTest, RootsAreRefused) {
  struct Case {
    std::string path;
    std::string why;
  };
  const std::string drive = ": it is a whole drive; send the folders and files on it instead";
  const std::string dots = ": it has no name of its own; send it by its full path";
  std::string sub = folder("sub");
  const Case cases[] = {
#ifdef _WIN32
      {"C:\\", drive}, {"C:/", drive}, {"C:", drive}, {"C:\\Windows\\..", drive},
#else
      {"/", drive}, {"//", drive}, {"/tmp/..", drive},
#endif
      {".", dots}, {"..", dots}, {platform::joinPath(sub, ".."), ""},  // names its parent, the test's folder
  };
  auto good = make("good.txt");
  for (const auto& c : cases) {
    auto item = buildOutboxItem({good, c.path}, {}, {});
    if (c.why.empty()) {
      ASSERT_TRUE(item) << c.path << ": " << item.error().text();
      EXPECT_EQ(item->Dirs.front(), platform::fromPath(platform::toPath(root.str()).filename())) << c.path;
      continue;
    }
    ASSERT_FALSE(item) << c.path;
    EXPECT_EQ(item.error().text(), "cannot send " + c.path + c.why);
    json::object body;
    body["paths"] = json::array{json::value(good), json::value(c.path)};
    auto r = call("POST", "/outbox", json::encode(body));
    EXPECT_EQ(r.status, 400) << c.path;
    EXPECT_EQ(r.body, json::encode(json::object{{"error", item.error().text()}}) + "\n");
  }
  EXPECT_EQ(call("GET", "/outbox").body, "{\"items\":[]}\n");
}

// The file of a listed path is opened from the sent folder down; what is no longer a regular file
// there, or is reached through a link, is not served, and opening it never waits.
// GCC 12 sees an out-of-bounds or overlapping copy in the std::string code inlined here; there is none.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
TEST_F(OutboxTest, ServedFilesAreRegularAndReachedWithoutLinks) {
  make("outside/secret.txt", "secret");
  make("outside/sub/b.txt", "secret");
  std::string outside = platform::joinPath(root.str(), "outside");
  enum class change { none, folder, fileLink, folderLink, namedPipe, socket };
  // Puts what the case names in place of the entry at p (a file queued as "mine").
  auto replace = [&](change what, const std::string& p) {
    if (what == change::none) return;
    fs::remove_all(platform::toPath(p));
    switch (what) {
      case change::folder:
        fs::create_directory(platform::toPath(p));
        break;
#ifndef _WIN32
      case change::fileLink:
        fs::create_symlink(platform::toPath(platform::joinPath(outside, "secret.txt")), platform::toPath(p));
        break;
      case change::folderLink:
        fs::create_directory_symlink(platform::toPath(platform::joinPath(outside, "sub")), platform::toPath(p));
        break;
      case change::namedPipe:
        ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
        break;
      case change::socket: {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        ASSERT_LT(p.size(), sizeof a.sun_path);
        std::copy(p.begin(), p.end(), a.sun_path);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::close(fd);
        break;
      }
#endif
      default:
        break;
    }
  };
  struct Case {
    std::string name;
    change what;
    std::string replaced;  // below the sent folder "Sent"
    std::string asked;
    int status;
  };
  const Case cases[] = {
      {"unchanged", change::none, "a.txt", "a.txt", 200},
      {"folder", change::folder, "a.txt", "a.txt", 404},
#ifndef _WIN32
      {"file link", change::fileLink, "a.txt", "a.txt", 404},
      {"folder link", change::folderLink, "sub", "sub/b.txt", 404},
      {"named pipe", change::namedPipe, "a.txt", "a.txt", 404},
      {"socket", change::socket, "sub/b.txt", "sub/b.txt", 404},
#endif
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    std::string sentRel = "c" + std::to_string(i) + "/Sent";
    make(sentRel + "/a.txt", "mine");
    make(sentRel + "/sub/b.txt", "mine");
    std::string id = queue({at(sentRel)});
    replace(c.what, at(sentRel + "/" + c.replaced));
    auto r = call("GET", "/outbox/" + id + "/file?path=Sent/" + c.asked);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    if (c.status == 200) {
      EXPECT_EQ(r.body, "mine") << c.name;
    } else {
      EXPECT_EQ(r.body.rfind("{\"error\":\"open ", 0), 0u) << c.name << ": " << r.body;
      EXPECT_EQ(r.body.find("secret"), std::string::npos) << c.name;
    }
  }
#ifndef _WIN32
  // A sent file itself later made a named pipe: refused at once as well.
  std::string single = make("single.txt", "one");
  std::string id = queue({single});
  replace(change::namedPipe, single);
  auto r = call("GET", "/outbox/" + id + "/file?path=single.txt");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "{\"error\":\"open " + single + ": not a regular file\"}\n");
#endif
}
#pragma GCC diagnostic pop

TEST_F(OutboxTest, ServedFileOpensOnlyPlainNamesBelowItsRoot) {
  make("top/in/f.txt", "abc");
  std::string top = platform::joinPath(root.str(), "top");
  struct Case {
    std::vector<std::string> below;
    bool opens;
  };
  const Case cases[] = {
      {{"in", "f.txt"}, true}, {{"in"}, false},         {{"in", "..", "in", "f.txt"}, false},
      {{".", "in", "f.txt"}, false}, {{"in/f.txt"}, false}, {{"", "f.txt"}, false}, {{"in", "nope"}, false},
  };
  for (const auto& c : cases) {
    auto f = servedFile::open(top, c.below);
    EXPECT_EQ(bool(f), c.opens) << c.below.size() << " " << c.below.back();
    if (f) {
      EXPECT_EQ(*(*f)->size(), 3);
    }
  }
  EXPECT_TRUE(servedFile::open(platform::joinPath(platform::joinPath(top, "in"), "f.txt")));
  EXPECT_FALSE(servedFile::open(top));  // a folder
}

#ifndef _WIN32
// On Linux a name may hold a backslash or bytes that are no UTF-8; its listed path could not name it,
// so it is left out with a line in the log, and every listed path downloads the file it names.
TEST_F(OutboxTest, NamesAListedPathCannotCarryAreLeftOut) {
  make("Sent/a/b.txt", "in a");
  make("Sent/a\\b.txt", "backslash");
  make("Sent/bad\xff.txt", "ff");
  make("Sent/also\xfe.txt", "fe");
  make("Sent/dir\xfe/x.txt", "x");
  make("Sent/ok.txt", "ok");
  std::string id = queue({platform::joinPath(root.str(), "Sent")});
  auto listed = json::parseObject(call("GET", "/outbox").body);
  ASSERT_TRUE(listed);
  const auto& item = listed->at("items").as_array().at(0).as_object();
  EXPECT_EQ(json::encode(item.at("files")), R"([{"path":"Sent/a/b.txt","size":4},{"path":"Sent/ok.txt","size":2}])");
  EXPECT_EQ(json::encode(item.at("dirs")), R"(["Sent","Sent/a"])");
  EXPECT_EQ(item.at("total_bytes").as_int64(), 6);
  for (const auto& [path, body] : {std::pair{"Sent/a/b.txt", "in a"}, {"Sent/ok.txt", "ok"}}) {
    auto r = call("GET", "/outbox/" + id + "/file?path=" + path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.body, body) << path;
  }
  auto lines = t.log.lines();
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "outbox " + id + ": left out Sent/a\\b.txt: its name holds a backslash",
                       "outbox " + id + ": left out Sent/also\xfe.txt: its name is not valid Unicode",
                       "outbox " + id + ": left out Sent/bad\xff.txt: its name is not valid Unicode",
                       "outbox " + id + ": left out Sent/dir\xfe: its name is not valid Unicode",
                       "outbox " + id + ": 2 file(s), 6 bytes queued for the Mac",
                   }));
}

TEST_F(OutboxTest, LeftOutNotesAreCapped) {
  for (int i = 0; i < 25; ++i) make("Many/n" + std::to_string(100 + i) + "\\x", "");
  make("Many/kept.txt", "k");
  std::string id = queue({platform::joinPath(root.str(), "Many")});
  auto lines = t.log.lines();
  ASSERT_EQ(lines.size(), kMaxLeftOutNotes + 2);
  EXPECT_EQ(lines[0], "outbox " + id + ": left out Many/n100\\x: its name holds a backslash");
  EXPECT_EQ(lines[kMaxLeftOutNotes], "outbox " + id + ": left out 5 more");
  EXPECT_EQ(lines.back(), "outbox " + id + ": 1 file(s), 1 bytes queued for the Mac");
}
#endif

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
  fs::create_directories(platform::toPath(platform::joinPath(root.str(), "Desktop")));
  t.shell.desktop = platform::joinPath(root.str(), "Desktop");
  auto file = make("a.txt");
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
  for (int i = 0; i < 100000; ++i) content.push_back(static_cast<char>('a' + i % 26));
  make("Photos/big.bin", content);
  std::string id = queue({platform::joinPath(root.str(), "Photos")});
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
  range.set("Range", "bytes=200000-");
  EXPECT_EQ(call("GET", "/outbox/" + id + "/file?path=Photos/big.bin", "", range).status, 416);
  http::Header since;
  since.set("If-Modified-Since", whole.header.get("Last-Modified"));
  EXPECT_EQ(call("GET", "/outbox/" + id + "/file?path=Photos/big.bin", "", since).status, 304);

  struct Case {
    std::string path;
    std::string error;
  };
  const Case misses[] = {{"/outbox/o99/file?path=Photos/big.bin", "unknown item"},
                         {"/outbox/" + id + "/file?path=photos/big.bin", "unknown file"},
                         {"/outbox/" + id + "/file?path=Photos", "unknown file"},
                         {"/outbox/" + id + "/file", "unknown file"}};
  for (const auto& m : misses) {
    auto r = call("GET", m.path);
    EXPECT_EQ(r.status, 404) << m.path;
    EXPECT_EQ(r.body, "{\"error\":\"" + m.error + "\"}\n") << m.path;
  }
  fs::remove(platform::toPath(platform::joinPath(platform::joinPath(root.str(), "Photos"), "big.bin")));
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
  std::string info = platform::joinPath(platform::joinPath(root.str(), "Ombrix"), "helper.json");
  EXPECT_EQ(runSendTo(Context::background(), {}, info).error().text(), kNoFilesChosen);
  EXPECT_EQ(runSendTo(Context::background(), {file}, info).error().text(), kNotRunningYet);

  ASSERT_TRUE(writeHelperInfo(info, t.server->port, kTestToken));
  auto queued = runSendTo(Context::background(), {file}, info);
  ASSERT_TRUE(queued) << queued.error().text();
  auto listed = json::parseObject(call("GET", "/outbox").body);
  ASSERT_EQ(listed->at("items").as_array().size(), 1u);
  EXPECT_EQ(queued->id, std::string(listed->at("items").as_array()[0].as_object().at("id").as_string()));
  EXPECT_EQ(queued->files, 1u);

  auto missing = platform::joinPath(root.str(), "nope");
  auto refused = runSendTo(Context::background(), {file, missing}, info);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text().rfind("could not send to the Mac: stat " + missing + ": ", 0), 0u)
      << refused.error().text();

  ASSERT_TRUE(writeHelperInfo(info, t.server->port, "stale"));
  EXPECT_EQ(runSendTo(Context::background(), {file}, info).error().text(), "could not send to the Mac: bad token");

  {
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
  std::string sendTo = platform::joinPath(platform::joinPath(platform::joinPath("roaming", "Microsoft"), "Windows"), "SendTo");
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
    installSendTo(Context::background(), log, {c.exeKnown ? std::function<Result<std::string>()>(exe)
                                   : [] { return Result<std::string>(fail("no path")); },
                        c.appData, shell});
    ASSERT_EQ(shell.scripts.size(), c.scripts) << c.appData << c.folderExists;
    if (c.scripts) {
      EXPECT_EQ(shell.scripts[0], sendToShortcutScript(platform::joinPath(sendTo, "Mac (Ombrix).lnk"), "C:\\a\\ombrix-agent.exe"));
    }
    EXPECT_EQ(log.lines(), c.log);
  }
}

// The shortcut's script runs on the task's context: a helper that stops ends it.
TEST(SendToShortcut, ItsScriptEndsWithTheCallersContext) {
  std::string sendTo = platform::joinPath(platform::joinPath(platform::joinPath("roaming", "Microsoft"), "Windows"), "SendTo");
  fakeShell shell;
  shell.folders = {sendTo};
  shell.scriptResult = {"", ok()};
  bool cancelledInScript = false;
  shell.duringScript = [&](const Context& ctx) { cancelledInScript = ctx.cancelled(); };
  auto [ctx, cancel] = withCancel(Context::background());
  cancel();
  memoryLog log;
  installSendTo(ctx, log, {[]() -> Result<std::string> { return std::string("C:\\a\\ombrix-agent.exe"); }, "roaming",
                           shell});
  ASSERT_EQ(shell.scripts.size(), 1u);
  EXPECT_TRUE(cancelledInScript);
}

}  // namespace
}  // namespace ombrix::helper
