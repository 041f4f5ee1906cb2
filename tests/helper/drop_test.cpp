/*
 * Runs a helper over HTTP through the drop routes and checks the replies, the files on disk, the
 * log and the commands given to a fake shell. A test begins a drop with a list of names, takes the
 * id and the final names from the reply, and then uploads under the names it asked for, which the
 * helper maps to the final ones. The fixture builds a new helper and new folders for each test, so
 * ids start at d1 again. The clock and the folder in front come from fakes that a test sets before
 * the call that depends on them. Tests of a cut upload write to a raw connection and poll the
 * disk, since the helper reacts to the lost client in its own time.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "base/json.h"
#include "env_guard.h"
#include "fakes.h"
#include "helper/fs_path.h"
#include "helper/drop/names.h"
#include "helper/drop/partial_record.h"
#include "helper/desktop/shell_texts.h"
#include "support/tempdir.h"
#include "http/client.h"
#include "platform/files.h"
#include "platform/sys_error.h"

namespace ombrix::helper {
namespace {

using namespace testsupport;
namespace fs = std::filesystem;

// Query escaping for any bytes.
std::string q(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps isalnum defined for bytes above 127 and keeps the shift below in the
  // range 0 to 15; a negative char would index outside hex.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      // A backslash, 0x5C, becomes %5C: the high half 5 picks '5' and the low half 12 picks 'C'. A
      // slash is escaped as well, so a whole path travels as one query value.
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Shared ground of the drop tests: one helper whose destination is a temporary Desktop, and short
// ways to call it and to look at what it left behind.
class DropTest : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, so root and own exist before the paths
  // made from them, and desktop before the helper that takes it. The Desktop folder itself is made
  // in the body, after the helper is built but before a test sends a request.
  DropTest() : desktop(platform::joinPath(root.str(), "Desktop")), t(desktop, platform::joinPath(own.str(), "Ombrix")) {
    fs::create_directories(platform::toPath(desktop));
  }

  // Sends one authorised request with a limit of 20 seconds. A transport failure throws and so
  // fails the test, which means that a returned response is a real answer whose status can be
  // compared.
  http::clientResponse call(const std::string& method, const std::string& path, const std::string& body = "") {
    auto [ctx, cancel] = withTimeout(Context::background(), std::chrono::seconds(20));
    ScopedCancel guard(cancel);
    auto r = http::request(ctx, method, t.url(path), body, t.auth());
    if (!r) throw std::runtime_error(r.error().text());
    return *r;
  }
  json::object begin(const std::string& namesJson) {
    auto r = call("POST", "/drop", "{\"names\":" + namesJson + "}");
    EXPECT_EQ(r.status, 200) << r.body;
    auto o = json::parseObject(r.body);
    return o ? *o : json::object{};
  }
  // A missing key and a value that is no string both give the empty string, so a comparison with
  // the expected text fails instead of throwing.
  static std::string str(const json::object& o, const char* key) {
    auto* v = o.if_contains(key);
    return v && v->is_string() ? std::string(v->get_string()) : std::string();
  }
  // Puts an item in the Desktop without the helper's knowledge. The content "old" is what later
  // checks look for to show that the item was not overwritten.
  void touch(const std::string& name) { std::ofstream(platform::toPath(platform::joinPath(desktop, name))) << "old"; }

  // Reads the record from disk as a following helper would. No file counts as no entries, while a
  // file that does not decode fails the test.
  std::vector<partialEntry> onRecord() {
    auto text = platform::readFile(platform::joinPath(t.folder, kPartialRecordName));
    if (!text) return {};
    auto entries = decodePartials(*text);
    EXPECT_TRUE(entries) << *text;
    return entries ? *entries : std::vector<partialEntry>{};
  }
  // Walks from root rather than from the Desktop, so a partial file left beside the destination is
  // found too.
  void expectNoPartialFile() {
    for (auto& e : fs::recursive_directory_iterator(platform::toPath(root.str())))
      EXPECT_EQ(e.path().string().find(".ombrix-partial"), std::string::npos) << e.path();
  }

  // Holds the Desktop and, in some tests, other folders. Tests list it to show that nothing landed
  // beside the destination, so the helper's private files must stay out of it.
  testing::tempDir root;
  testing::tempDir own;  // the helper's private folder, beside the Desktop's
  std::string desktop;
  // Declared last and therefore destroyed first, so the helper is gone before the folders it works
  // in.
  helperUnderTest t;
};

// The existing report.pdf pushes the first request to "report (2).pdf", and that choice counts as
// taken for the same name later in the list, which gets (3). A folder blocks a name just as a file
// does. Names Windows does not take are changed first: CON gets an underscore, the question mark
// is replaced, and trailing dots and spaces go.
TEST_F(DropTest, BeginChoosesFinalNamesBesideExistingItems) {
  touch("report.pdf");
  fs::create_directory(platform::toPath(platform::joinPath(desktop, "Photos")));
  auto o = begin(R"(["report.pdf","Photos","CON","a?b","x. . ","report.pdf"])");
  EXPECT_EQ(str(o, "id"), "d1");
  EXPECT_EQ(str(o, "dest"), desktop);
  EXPECT_EQ(json::encode(o.at("names")), R"j(["report (2).pdf","Photos (2)","_CON","a_b","x","report (3).pdf"])j");
  EXPECT_EQ(t.log.lines(), std::vector<std::string>{"drop d1: 6 item(s) into " + desktop});
  EXPECT_EQ(str(begin(R"(["z"])"), "id"), "d2");
}

// Syntax errors, wrong types and an empty list share one answer with a body of just over 1 MiB:
// the last one has 1048576 letters and 14 bytes of JSON around them.
TEST_F(DropTest, BeginRefusesWhatIsNoListOfNames) {
  const std::string bodies[] = {"", "{", "{\"names\":[]}", "{\"names\":null}", "{\"names\":\"a\"}", "{\"names\":[1]}",
                                "{}", "[\"a\"]", "{\"names\":[\"" + std::string(1 << 20, 'a') + "\"]}"};
  // The messages show 40 bytes at most, or the large body would flood the output.
  for (const auto& b : bodies) {
    auto r = call("POST", "/drop", b);
    EXPECT_EQ(r.status, 400) << b.substr(0, 40);
    EXPECT_EQ(r.body, "{\"error\":\"names required\"}\n") << b.substr(0, 40);
  }
  // A refused request leaves no line in the log, so no drop was announced.
  EXPECT_TRUE(t.log.lines().empty());
}

// Follows one drop from its names to its finish, with a file at the top level, nested files, an
// empty file and an empty folder.
TEST_F(DropTest, FilesArriveWholeUnderTheirFinalNames) {
  touch("notes.txt");
  auto o = begin(R"(["notes.txt","Photos"])");
  std::string id = str(o, "id");
  std::string big(3 << 20, '\0');
  // The factor 7 gives a pattern that repeats after 256 bytes, and i / 4096 shifts it by one for
  // each 4096-byte block. Blocks less than 1 MiB apart therefore differ, and a lost or swapped one
  // shows in the comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  auto r = call("PUT", "/drop/" + id + "/file?path=notes.txt", big);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "{\"bytes\":" + std::to_string(big.size()) + "}\n");
  EXPECT_TRUE(platform::fileHolds(platform::joinPath(desktop, "notes (2).txt"), big));
  EXPECT_TRUE(platform::fileHolds(platform::joinPath(desktop, "notes.txt"), "old"));

  // Backslashes, a cleaned element, folders made on the way; a second upload replaces the first.
  EXPECT_EQ(call("PUT", "/drop/" + id + "/file?path=" + q("Photos\\2024\\a:b.jpg"), "one").status, 200);
  // Both spellings lead to Photos/2024/a_b.jpg. The second body replaces the first because the
  // file came from this same drop.
  EXPECT_EQ(call("PUT", "/drop/" + id + "/file?path=" + q("Photos/2024/a:b.jpg"), "two!").body, "{\"bytes\":4}\n");
  std::string photo = platform::joinPath(platform::joinPath(platform::joinPath(desktop, "Photos"), "2024"), "a_b.jpg");
  EXPECT_TRUE(platform::fileHolds(photo, "two!"));
  // An empty body is a whole upload too and answers with zero bytes.
  EXPECT_EQ(call("PUT", "/drop/" + id + "/file?path=" + q("Photos/zero"), "").body, "{\"bytes\":0}\n");
  EXPECT_EQ(call("POST", "/drop/" + id + "/dir?path=" + q("Photos/Empty/Deeper")).body, "{\"ok\":true}\n");
  EXPECT_TRUE(fs::is_directory(platform::toPath(platform::joinPath(platform::joinPath(platform::joinPath(desktop, "Photos"), "Empty"), "Deeper"))));
  for (auto& e : fs::recursive_directory_iterator(platform::toPath(desktop)))
    EXPECT_EQ(e.path().string().find(".ombrix-partial"), std::string::npos) << e.path();

  auto fin = call("POST", "/drop/" + id + "/finish");
  EXPECT_EQ(fin.status, 200);
  EXPECT_EQ(fin.body, "{\"ok\":true,\"dest\":" + json::encode(json::value(desktop)) + "}\n");
  // The folder window is opened on the first name of the list, under its final name.
  EXPECT_EQ(t.shell.explorerLines, std::vector<std::string>{"explorer.exe /select,\"" + platform::joinPath(desktop, "notes (2).txt") + "\""});
  // The count goes by uploads that succeeded: notes.txt, the photo twice and the empty file make
  // 4, though there are 3 files on disk. Folders made through the dir route do not count.
  EXPECT_EQ(t.log.lines().back(), "drop " + id + ": done, 4 file(s)");
  // Finishing closes the drop, so its id is unknown to a second finish and to a late upload.
  EXPECT_EQ(call("POST", "/drop/" + id + "/finish").body, "{\"error\":\"unknown drop\"}\n");
  EXPECT_EQ(call("PUT", "/drop/" + id + "/file?path=notes.txt", "x").status, 404);
}

// The reveal goes by the first final name, not by what arrived, so it names "only" although no
// such file was written.
TEST_F(DropTest, FinishWithoutFilesStillReveals) {
  auto id = str(begin(R"(["only"])"), "id");
  EXPECT_EQ(call("POST", "/drop/" + id + "/finish").status, 200);
  EXPECT_EQ(t.shell.explorerLines, std::vector<std::string>{revealCommandLine(platform::joinPath(desktop, "only"))});
  EXPECT_EQ(t.log.lines().back(), "drop " + id + ": done, 0 file(s)");
}

// The order of the checks shows in the answers: the id comes first, then whether the path has a
// first element, then whether that element is a requested name, and last the elements below it. So
// "../x" is an unknown item, while "Photos/../../x" is a bad path.
TEST_F(DropTest, PathErrors) {
  // The second name becomes a_b on disk, but uploads go by the requested name, with its exact
  // letter case. That is why "a_b/x" and "photos/x" are unknown items below.
  auto id = str(begin(R"(["Photos","a:b"])"), "id");
  struct Case {
    std::string method, route, path;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"PUT", "/drop/d9/file", "Photos/x", 404, "unknown drop"},
      {"POST", "/drop/d9/dir", "Photos/x", 404, "unknown drop"},
      {"POST", "/drop/d9/finish", "", 404, "unknown drop"},
      {"PUT", "file", "", 400, "empty path"},
      {"PUT", "file", "/etc/passwd", 400, "empty path"},
      {"PUT", "file", "\\\\?\\C:\\x", 400, "empty path"},
      {"PUT", "file", "photos/x", 400, "unknown item"},
      {"PUT", "file", "a_b/x", 400, "unknown item"},
      {"PUT", "file", "../x", 400, "unknown item"},
      {"PUT", "file", "C:/x", 400, "unknown item"},
      {"PUT", "file", "Photos//x", 400, "bad path"},
      {"PUT", "file", "Photos/./x", 400, "bad path"},
      {"PUT", "file", "Photos/../../x", 400, "bad path"},
      {"PUT", "file", "Photos\\..\\..\\x", 400, "bad path"},
      {"POST", "dir", "", 400, "empty path"},
      {"POST", "dir", "nope", 400, "unknown item"},
      {"POST", "dir", "Photos/..", 400, "bad path"},
  };
  for (const auto& c : cases) {
    // A route that starts with a slash is complete and names the drop d9, which was not begun; a
    // short one is put under the open drop.
    std::string route = c.route[0] == '/' ? c.route : "/drop/" + id + "/" + c.route;
    auto r = call(c.method, route + "?path=" + q(c.path), "body");
    EXPECT_EQ(r.status, c.status) << c.method << " " << route << " " << c.path;
    EXPECT_EQ(r.body, "{\"error\":\"" + c.error + "\"}\n") << c.path;
  }
  // A file where a folder must go: the folder route answers 400 with the system's message.
  EXPECT_EQ(call("PUT", "/drop/" + id + "/file?path=Photos", "x").status, 200);
  // The upload just before made Photos a file, so no folder can be created beneath it.
  auto r = call("POST", "/drop/" + id + "/dir?path=" + q("Photos/sub"));
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(r.body.find("\"error\":\"mkdir "), std::string::npos) << r.body;
  // and the file route 500, leaving no partial file.
  r = call("PUT", "/drop/" + id + "/file?path=" + q("Photos/sub/f"), "x");
  // The same obstacle counts as the server's failure here, since the path itself was acceptable.
  EXPECT_EQ(r.status, 500);
  for (auto& e : fs::recursive_directory_iterator(platform::toPath(root.str())))
    EXPECT_EQ(e.path().string().find(".ombrix-partial"), std::string::npos) << e.path();
}

// Both the requested names and the upload paths try to leave the folder. The replies are ignored,
// because a path may be refused or cleaned; what counts is what is on disk afterwards.
TEST_F(DropTest, NothingLandsOutsideTheDestination) {
  auto id = str(begin(R"(["..","/","C:\\Windows","\\\\server\\share","con","a:b:c","x.","\u0000","\u00ff\u0001"])"), "id");
  // The length 3 is needed for the path that starts with a NUL, which would otherwise end the
  // string at once and leave it empty.
  const std::string paths[] = {"..", "../..", "..\\..", "/", "C:\\Windows\\evil", "C:\\Windows/..\\x",
                               "\\\\server\\share\\x", "con/aux", "a:b:c/nul.txt", "x./y. ", std::string("\0/x", 3),
                               "\xc3\xbf\x01/a\\..\\..", "item/../../x", "item/x/../../y", "_con/com1"};
  for (const auto& p : paths) {
    (void)call("PUT", "/drop/" + id + "/file?path=" + q(p), "data");
    (void)call("POST", "/drop/" + id + "/dir?path=" + q(p + "/d"));
  }
  // The test's folder holds the Desktop and nothing beside it.
  for (auto& e : fs::directory_iterator(platform::toPath(root.str()))) EXPECT_EQ(e.path().filename().string(), "Desktop");
  // Checks the names that did land. On Windows a colon would address a stream or a drive and a
  // backslash would split the path; on other systems both could stand in a file name unnoticed, so
  // they are looked for by hand.
  for (auto& e : fs::recursive_directory_iterator(platform::toPath(desktop))) {
    std::string name = e.path().filename().string();
    EXPECT_EQ(name.find_first_of(":\\"), std::string::npos) << e.path();
    EXPECT_FALSE(isReservedDeviceName(name)) << e.path();
  }
}

// Covers the life of an upload that loses its client: a partial file while it runs, a refusal for
// a second body, then neither a partial nor a final file.
TEST_F(DropTest, CutUploadLeavesNeitherFileAndBlocksNoOther) {
  auto id = str(begin(R"(["big.bin"])"), "id");
  auto c = std::make_unique<rawConn>(t.server->port);
  ASSERT_TRUE(c->connected);
  // Announces 10000000 bytes and sends 100000, so the helper keeps waiting for the rest and the
  // upload stays open for as long as the connection does.
  ASSERT_TRUE(c->send("PUT /drop/" + id + "/file?path=big.bin HTTP/1.1\r\nHost: x\r\nX-Ombrix-Token: " + kTestToken +
                     "\r\nContent-Length: 10000000\r\n\r\n" + std::string(100000, 'a')));
  std::string partial = platform::joinPath(desktop, "big.bin.ombrix-partial");
  bool seen = false;
  for (int i = 0; i < 3000 && !seen; ++i) {  // bounded: 30 s, for a loaded machine under Wine
    seen = fs::exists(platform::toPath(partial));
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(seen) << "the upload never started";
  // A second body for the same file while the first is written is refused, not mixed into it.
  auto second = call("PUT", "/drop/" + id + "/file?path=big.bin", "other");
  // The refusal arrives while the first upload is still waiting, so the second request does not
  // queue behind it.
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(second.body, "{\"error\":\"an upload to this path is already running\"}\n");
  c.reset();  // the client goes away mid-body
  bool gone = false;
  // The helper notices the closed connection at its own pace, so the removal is polled with the
  // same bound as the start.
  for (int i = 0; i < 3000 && !gone; ++i) {
    gone = !fs::exists(platform::toPath(partial));
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
  EXPECT_FALSE(fs::exists(platform::toPath(platform::joinPath(desktop, "big.bin"))));
}

// Long names are cut to what the file system takes, also once numbered beside an existing item; a
// name that long never kept the drop from being answered.
TEST_F(DropTest, LongNamesAreAnsweredAndLand) {
  // 248 letters and ".pdf" make 252 bytes, and " (2)" adds 4, one more than the 255 a name may
  // have. The stem loses one letter: 247 + 4 + 4 = 255.
  std::string existing = std::string(248, 'a') + ".pdf";  // numbered, it would be 256 bytes long
  touch(existing);
  std::string longer(300, 'b');
  json::array requested{json::value(existing), json::value(longer)};
  auto o = begin(json::encode(requested));
  std::vector<std::string> want = {std::string(247, 'a') + " (2).pdf", std::string(255, 'b')};
  EXPECT_EQ(json::encode(o.at("names")), json::encode(json::array{json::value(want[0]), json::value(want[1])}));
  std::string id = str(o, "id");
  for (size_t i = 0; i < want.size(); ++i) {
    // The upload uses the long name as it was requested. The helper must map it to the shortened
    // one, or the file would be an unknown item.
    auto r = call("PUT", "/drop/" + id + "/file?path=" + q(requested[i].as_string()), "body " + std::to_string(i));
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(platform::fileHolds(platform::joinPath(desktop, want[i]), "body " + std::to_string(i))) << i;
  }
  EXPECT_TRUE(platform::fileHolds(platform::joinPath(desktop, existing), "old"));
  expectNoPartialFile();
}

#ifndef _WIN32
// A folder whose entries cannot be looked at fails the drop with the reason, at once: every name
// counted as taken there once made the search run for ever.
TEST_F(DropTest, AFolderThatCannotBeLookedAtFailsTheDrop) {
  std::string loop = platform::joinPath(root.str(), "loop");
  // The link points to itself, so looking up a path beneath it ends in ELOOP rather than in "not
  // found", the answer that would mean the name is free.
  fs::create_symlink("loop", platform::toPath(loop));
  // These three settings make the link the folder in front, and so the destination of the drop.
  t.shell.foreground = 7;
  t.shell.scriptResult = {loop, ok()};
  t.shell.folders = {loop};
  auto r = call("POST", "/drop", R"({"names":["x"]})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "{\"error\":\"lstat " + loop + "/x: " + platform::systemMessage(ELOOP) + "\"}\n");
}
#endif

// Two drops of one name begun before either file arrives get two names, and both files stay.
TEST_F(DropTest, OverlappingDropsOfOneNameKeepEveryFile) {
  // Neither drop has a file on disk when the second begins, so the names must be kept apart by
  // what the open drops hold.
  auto a = begin(R"(["report.pdf","same.pdf"])");
  auto b = begin(R"(["report.pdf","SAME.PDF"])");
  EXPECT_EQ(json::encode(a.at("names")), R"(["report.pdf","same.pdf"])");
  // Letter case counts where the file system ignores it.
  EXPECT_EQ(json::encode(b.at("names")), kNamesIgnoreCase ? R"(["report (2).pdf","SAME (2).PDF"])"
                                                          : R"(["report (2).pdf","SAME.PDF"])");
  // Drop b uploads before drop a, the reverse of the order in which they began. The final names
  // were settled at the start, so the order of arrival must not change them.
  for (auto* d : {&b, &a}) {
    std::string id = str(*d, "id");
    for (std::string name : {"report.pdf", d == &a ? "same.pdf" : "SAME.PDF"}) {
      auto r = call("PUT", "/drop/" + id + "/file?path=" + q(name), id + " " + name);
      EXPECT_EQ(r.status, 200) << id << " " << name << ": " << r.body;
    }
  }
  // Each body carries the id of its drop and the requested name, so a file that landed under the
  // other drop's name is recognised.
  EXPECT_TRUE(platform::fileHolds(platform::joinPath(desktop, "report.pdf"), str(a, "id") + " report.pdf"));
  EXPECT_TRUE(platform::fileHolds(platform::joinPath(desktop, "same.pdf"), str(a, "id") + " same.pdf"));
  EXPECT_TRUE(platform::fileHolds(platform::joinPath(desktop, "report (2).pdf"), str(b, "id") + " report.pdf"));
  EXPECT_TRUE(platform::fileHolds(platform::joinPath(desktop, kNamesIgnoreCase ? "SAME (2).PDF" : "SAME.PDF"),
                                  str(b, "id") + " SAME.PDF"));
  // Names stay held while their drop is open, whether or not a file arrived under them yet.
  auto c = begin(R"(["report.pdf","later.txt"])");
  auto d = begin(R"(["later.txt"])");
  // Drop a holds report.pdf and drop b holds "report (2).pdf", which leaves (3) for this one.
  EXPECT_EQ(json::encode(c.at("names")), R"(["report (3).pdf","later.txt"])");
  EXPECT_EQ(json::encode(d.at("names")), R"(["later (2).txt"])");
  EXPECT_EQ(call("POST", "/drop/" + str(c, "id") + "/finish").status, 200);
  // Finishing c released later.txt. No file was uploaded under it and d holds "later (2).txt", so
  // the plain name is free again.
  EXPECT_EQ(json::encode(begin(R"(["later.txt"])").at("names")), R"(["later.txt"])");
}

// Drops begun at the same moment choose their names one after another: no two share one.
TEST_F(DropTest, DropsBegunAtOnceNeverShareAName) {
  constexpr size_t kDrops = 8;
  // Sized before the threads start: each writes its own element, so no lock is needed, and the
  // replies are read after the joins.
  std::vector<std::string> replies(kDrops);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < kDrops; ++i)
    threads.emplace_back([&, i] {
      // An exception that left the thread would end the whole test program. Its text is kept as
      // the reply instead, which then fails to parse and is shown.
      try {
        replies[i] = call("POST", "/drop", R"({"names":["report.pdf"]})").body;
      } catch (const std::exception& e) {
        replies[i] = e.what();
      }
    });
  for (auto& th : threads) th.join();
  std::set<std::string> names;
  for (const auto& r : replies) {
    auto o = json::parseObject(r);
    ASSERT_TRUE(o) << r;
    names.insert(json::encode(o->at("names")));
  }
  EXPECT_EQ(names.size(), kDrops);
  EXPECT_TRUE(names.contains(R"(["report.pdf"])"));
  // Together with the count of 8 this shows there are no gaps: one plain name and the numbers (2)
  // to (8).
  EXPECT_TRUE(names.contains(R"(["report (8).pdf"])"));
}

// A file saved under a drop's final name while the drop runs is not replaced by the upload; the
// drop's own top-level file sent again is.
TEST_F(DropTest, AFileSavedUnderAFinalNameMeanwhileIsKept) {
  auto id = str(begin(R"(["report.pdf","own.txt"])"), "id");
  // The file appears after the drop has chosen its names, so the clash can only be noticed at the
  // upload. Where letter case is ignored, another spelling must count as the same file.
  touch(kNamesIgnoreCase ? "REPORT.PDF" : "report.pdf");  // holds "old"
  auto r = call("PUT", "/drop/" + id + "/file?path=report.pdf", "dropped");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body, "{\"error\":\"\\\"report.pdf\\\" is already in the folder and was kept\"}\n");
  EXPECT_TRUE(platform::fileHolds(platform::joinPath(desktop, "report.pdf"), "old"));
  // Here the existing file came from the drop itself, so the second upload may replace it.
  EXPECT_EQ(call("PUT", "/drop/" + id + "/file?path=own.txt", "one").status, 200);
  EXPECT_EQ(call("PUT", "/drop/" + id + "/file?path=own.txt", "two").status, 200);
  EXPECT_TRUE(platform::fileHolds(platform::joinPath(desktop, "own.txt"), "two"));
  expectNoPartialFile();
  // Position 1 is right after the opening brace. The refused upload does not keep the drop from
  // finishing.
  EXPECT_EQ(call("POST", "/drop/" + id + "/finish").body.find("\"ok\":true"), 1u);
}

// While a partial file exists the helper's record names it, with its drop and its final path, so
// that the next helper can remove it when this one ends mid-upload.
TEST_F(DropTest, PartialFilesAreOnRecordWhileTheyExist) {
  auto id = str(begin(R"(["big.bin"])"), "id");
  EXPECT_TRUE(onRecord().empty());
  auto c = std::make_unique<rawConn>(t.server->port);
  ASSERT_TRUE(c->connected);
  ASSERT_TRUE(c->send("PUT /drop/" + id + "/file?path=big.bin HTTP/1.1\r\nHost: x\r\nX-Ombrix-Token: " + kTestToken +
                      "\r\nContent-Length: 10000000\r\n\r\n" + std::string(100000, 'a')));
  std::string target = platform::joinPath(desktop, "big.bin");
  std::string partial = target + ".ombrix-partial";
  bool seen = false;
  for (int i = 0; i < 3000 && !seen; ++i) {  // bounded: 30 s, for a loaded machine under Wine
    seen = fs::exists(platform::toPath(partial));
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(seen) << "the upload never started";
  // The entry is compared whole: the partial path, the final path and the id of the drop.
  EXPECT_EQ(onRecord(), (std::vector<partialEntry>{{partial, target, id}}));
  c.reset();
  bool gone = false;
  for (int i = 0; i < 3000 && !gone; ++i) {
    // Waits for both the file and its entry to go, since they are removed in separate steps and
    // one may be seen gone before the other.
    gone = !fs::exists(platform::toPath(partial)) && onRecord().empty();
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
  // The path accepts a new upload after the cut one, and a completed upload leaves no entry
  // behind.
  EXPECT_EQ(call("PUT", "/drop/" + id + "/file?path=big.bin", "whole").status, 200);
  EXPECT_TRUE(onRecord().empty());
}

// The Desktop is the answer whenever there is no window in front, the script fails, or its output,
// without the spaces and line end around it, is no absolute path of an existing folder.
TEST_F(DropTest, FolderInFrontWinsOverTheDesktop) {
  std::string shown = platform::joinPath(root.str(), "Shown");
  fs::create_directories(platform::toPath(shown));
  struct Case {
    std::optional<uint64_t> window;
    platform::runResult run;
    std::string want;
  };
  const Case cases[] = {
      {std::nullopt, {shown, ok()}, desktop},
      {123456, {"  " + shown + " \r\n", ok()}, shown},
      {123456, {shown, fail("exit status 1")}, desktop},
      {123456, {"", ok()}, desktop},
      {123456, {"Shown", ok()}, desktop},                          // not absolute
      {123456, {platform::joinPath(root.str(), "Missing"), ok()}, desktop},  // no such folder
  };
  for (const auto& c : cases) {
    t.shell.foreground = c.window;
    t.shell.scriptResult = c.run;
    t.shell.folders = {shown};
    // The fake adds to its list of scripts at each call, so it is emptied for the count below to
    // belong to this case alone.
    t.shell.scripts.clear();
    EXPECT_EQ(str(begin(R"(["a"])"), "dest"), c.want) << c.run.output;
    if (c.window) {
      ASSERT_EQ(t.shell.scripts.size(), 1u);
      // The window's number stands in the script in decimal, and the script prints the path of the
      // matching window.
      EXPECT_EQ(t.shell.scripts[0],
                "\n$h = 123456\nforeach ($w in (New-Object -ComObject Shell.Application).Windows()) {\n"
                "  try { if ($w.HWND -eq $h) { $w.Document.Folder.Self.Path; break } } catch {}\n}");
    } else {
      // Without a window there is nothing to ask, so no script may be started.
      EXPECT_TRUE(t.shell.scripts.empty());
    }
  }
}

// The lookup of the folder in front runs on the request's context: stopping the helper ends it at
// once, rather than at the lookup's own limit (which would read "context deadline exceeded").
TEST_F(DropTest, StoppingTheServerEndsTheFolderLookup) {
  t.shell.foreground = 123456;
  t.shell.scriptResult = {desktop, ok()};
  std::string why;
  std::thread stopper;
  // Runs in place of the script, inside the request. The stop comes from another thread so that
  // this one can wait on the context, and the two minutes are far more than an ended lookup needs.
  t.shell.duringScript = [&](const Context& ctx) {
    stopper = std::thread([&] { (void)t.server->stop(); });
    (void)ctx.sleepFor(std::chrono::minutes(2));
    // Read after the sleep returns, when the context holds the reason it ended: a cancel here, not
    // a deadline.
    why = ctx.err().text();
  };
  auto [ctx, cancel] = withTimeout(Context::background(), std::chrono::seconds(20));
  ScopedCancel guard(cancel);
  (void)http::request(ctx, "POST", t.url("/drop"), R"({"names":["a"]})", t.auth());  // its reply does not matter
  // If the script did not run, no thread was started, and joining it would throw; this gives a
  // plain failure instead.
  ASSERT_TRUE(stopper.joinable());
  stopper.join();
  EXPECT_EQ(why, kContextCanceled);
}

// With no desktop from the shell, the helper uses the Desktop folder under USERPROFILE, which is
// set to the test's own root.
TEST_F(DropTest, DesktopFallsBackToTheProfile) {
  t.shell.desktop.reset();
  envGuard profile("USERPROFILE", root.str());
  EXPECT_EQ(str(begin(R"(["a"])"), "dest"), platform::joinPath(root.str(), "Desktop"));
}

// The first drop begins at 0 and the second at 6 h. One second later a third begins: the first is
// then 21601 seconds old and goes, while the second is 1 second old and stays.
TEST_F(DropTest, UnfinishedDropsExpireAfterSixHours) {
  auto first = str(begin(R"(["a"])"), "id");
  t.clock.advance(std::chrono::hours(6));
  auto second = str(begin(R"(["b"])"), "id");
  // Exactly six hours old stays.
  EXPECT_EQ(call("POST", "/drop/" + first + "/dir?path=a").status, 200);
  t.clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(call("POST", "/drop/" + first + "/dir?path=a").status, 200);  // expiry runs only at a new drop
  (void)begin(R"(["c"])");
  EXPECT_EQ(call("POST", "/drop/" + first + "/dir?path=a").body, "{\"error\":\"unknown drop\"}\n");
  EXPECT_EQ(call("POST", "/drop/" + second + "/dir?path=b").status, 200);
}

}  // namespace
}  // namespace ombrix::helper
