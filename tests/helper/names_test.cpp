#include "helper/drop/names.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "helper/drop/drop_session.h"
#include "helper/drop/simple_fold.h"

namespace ombrix::helper {
namespace {

TEST(CleanName, Table) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      // the examples of the drop rules
      {"a/b:c", "a_b_c"},
      {"notes. ", "notes"},
      {"...", "item"},
      {"con.txt", "_con.txt"},
      {"lpt3", "_lpt3"},
      {"CON", "_CON"},
      {"a?b", "a_b"},
      {"x. . .  ", "x"},
      {"COM0", "COM0"},
      {"LPT0.txt", "LPT0.txt"},
      {"CONSOLE", "CONSOLE"},
      {"COM10", "COM10"},
      {"  leading", "  leading"},
      {".profile", ".profile"},
      // every forbidden character, and control characters
      {"<>:\"/\\|?*", "_________"},
      {std::string("a\0b", 3), "a_b"},
      {"tab\there\r\n", "tab_here__"},
      {"\x1f\x7f", "_\x7f"},
      // Windows path forms
      {"C:", "C_"},
      {"C:\\Windows\\System32", "C__Windows_System32"},
      {"\\\\?\\C:\\x", "____C__x"},
      {"\\\\server\\share", "__server_share"},
      {"..", "item"},
      {".", "item"},
      {"", "item"},
      {" ", "item"},
      {"a:b", "a_b"},
      {"file.txt:stream:$DATA", "file.txt_stream_$DATA"},
      // device names in every form Windows knows
      {"nul", "_nul"},
      {"Aux.tar.gz", "_Aux.tar.gz"},
      {"prn.", "_prn"},
      {"CON .txt", "_CON .txt"},
      {"com1 ", "_com1"},
      {"COM\xc2\xb9", "_COM\xc2\xb9"},
      {"lpt\xc2\xb3.log", "_lpt\xc2\xb3.log"},
      {"CONIN$", "_CONIN$"},
      {"conout$.x", "_conout$.x"},
      {"_con", "_con"},
      // UTF-8 kept, malformed bytes as U+FFFD
      {"caf\xc3\xa9 \xe2\x82\xac.txt", "caf\xc3\xa9 \xe2\x82\xac.txt"},
      {"bad\xff\xfe", "bad\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},  // an overlong slash stays no slash
      {"\xed\xa0\x80x", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdx"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanName(c.in), c.out) << ::testing::PrintToString(c.in);
}

TEST(CleanName, ResultIsAlwaysAPlainName) {
  const std::string samples[] = {"..", "a/../b", "\\..\\", "CON", " . ", "x\xff", "a\\b", "COM1.", "nul.."};
  for (const auto& s : samples) {
    std::string c = cleanName(s);
    EXPECT_FALSE(c.empty());
    EXPECT_NE(c, ".");
    EXPECT_NE(c, "..");
    EXPECT_EQ(c.find_first_of("/\\:"), std::string::npos) << c;
    EXPECT_FALSE(isReservedDeviceName(c)) << c;
    // A cleaned name has to stay as it is when cleaned again: "CON" becomes "_CON", which must not
    // gain a second underscore.
    EXPECT_EQ(cleanName(c), c) << "cleaning twice changes " << c;
  }
}

std::string rep(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A name longer than the file system takes is cut at a character boundary, its extension kept.
TEST(CleanName, LongNamesFitTheFileSystem) {
  const std::string e = "\xc3\xa9";            // é: two bytes, one UTF-16 unit
  const std::string smile = "\xf0\x9f\x98\x80";  // four bytes, two UTF-16 units
  struct Case {
    std::string in;
    nameUnit unit;
    std::string out;
  };
  const Case cases[] = {
      {rep("a", 300), nameUnit::bytes, rep("a", 255)},
      {rep("a", 300), nameUnit::utf16, rep("a", 255)},
      {rep("a", 255), nameUnit::bytes, rep("a", 255)},
      {rep("a", 300) + ".pdf", nameUnit::bytes, rep("a", 251) + ".pdf"},
      {rep("a", 250) + "." + rep("b", 10), nameUnit::bytes, rep("a", 244) + "." + rep("b", 10)},
      {rep(e, 200) + ".txt", nameUnit::bytes, rep(e, 125) + ".txt"},
      {rep(e, 200) + ".txt", nameUnit::utf16, rep(e, 200) + ".txt"},
      {rep(smile, 100), nameUnit::bytes, rep(smile, 63)},
      {rep(smile, 100), nameUnit::utf16, rep(smile, 100)},
      {rep(smile, 130), nameUnit::utf16, rep(smile, 127)},
      {"a" + rep(smile, 130), nameUnit::utf16, "a" + rep(smile, 127)},
      {"bad" + rep("\xff", 300), nameUnit::bytes, "bad" + rep("\xef\xbf\xbd", 84)},
      {"a." + rep("b", 300), nameUnit::bytes, "a." + rep("b", 253)},  // no room to keep that extension
      {rep("a", 254) + " " + rep("b", 10), nameUnit::bytes, rep("a", 254)},  // the cut ends in a space
      {rep("a", 250) + "/\\:*?" + rep("c", 9), nameUnit::bytes, rep("a", 250) + "_____"},
      {"CON." + rep("x", 300), nameUnit::bytes, "_CON." + rep("x", 250)},
  };
  for (const auto& c : cases) {
    std::string got = cleanName(c.in, c.unit);
    EXPECT_EQ(got, c.out) << c.in.size() << " bytes in, " << got.size() << " out";
    EXPECT_LE(nameLength(got, c.unit), kNameLimit);
    EXPECT_EQ(cleanName(got, c.unit), got) << "cleaning twice changes it";
  }
  EXPECT_EQ(nameLength(rep(smile, 3) + e + "a", nameUnit::utf16), 8u);
  EXPECT_EQ(nameLength(rep(smile, 3) + e + "a", nameUnit::bytes), 15u);
}

TEST(NumberedName, StaysWithinTheLimit) {
  struct Case {
    std::string name;
    uint64_t n;
    nameUnit unit;
    std::string out;
  };
  const Case cases[] = {
      {rep("a", 255), 2, nameUnit::bytes, rep("a", 251) + " (2)"},
      {rep("a", 250) + ".pdf", 12, nameUnit::bytes, rep("a", 246) + " (12).pdf"},
      {rep("a", 240) + ".pdf", 2, nameUnit::bytes, rep("a", 240) + " (2).pdf"},
      {"a." + rep("b", 253), 2, nameUnit::bytes, "a." + rep("b", 249) + " (2)"},
      {rep("\xf0\x9f\x98\x80", 127), 2, nameUnit::utf16, rep("\xf0\x9f\x98\x80", 125) + " (2)"},
      {rep("\xf0\x9f\x98\x80", 63), 2, nameUnit::bytes, rep("\xf0\x9f\x98\x80", 62) + " (2)"},
  };
  for (const auto& c : cases) {
    std::string got = numberedName(c.name, c.n, c.unit);
    EXPECT_EQ(got, c.out) << c.name.size();
    EXPECT_LE(nameLength(got, c.unit), kNameLimit);
  }
}

// The extension starts at the last dot of the last path component, and either separator ends a
// component: "a.b/c" has none, while "a.b\c.d" has ".d". A leading dot counts too, so ".profile"
// is an extension with an empty stem and its number lands in front.
TEST(SplitExtension, Table) {
  struct Case {
    std::string in, stem, ext;
  };
  const Case cases[] = {
      {"report.pdf", "report", ".pdf"},     {"archive.tar.gz", "archive.tar", ".gz"},
      {"Photos", "Photos", ""},             {".profile", "", ".profile"},
      {"a.b/c", "a.b/c", ""},               {"a.b\\c.d", "a.b\\c", ".d"},
      {"trailing.", "trailing", "."},
  };
  for (const auto& c : cases) {
    auto [stem, ext] = splitExtension(c.in);
    EXPECT_EQ(stem, c.stem) << c.in;
    EXPECT_EQ(ext, c.ext) << c.in;
  }
  EXPECT_EQ(numberedName(".profile", 2), " (2).profile");
  EXPECT_EQ(numberedName("archive.tar.gz", 2), "archive.tar (2).gz");
}

TEST(SimpleFold, BeyondAscii) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const Case cases[] = {
      {"PHOTO.JPG", "photo.jpg", true},
      {"\xc3\x89t\xc3\xa9", "\xc3\xa9T\xc3\x89", true},               // Été / éTÉ
      {"\xce\xa3\xce\xbf\xcf\x82", "\xcf\x83\xce\xbf\xcf\x83", true},  // Σος / σοσ (final sigma)
      {"\xd0\x94\xd0\x9e\xd0\x9c", "\xd0\xb4\xd0\xbe\xd0\xbc", true},  // ДОМ / дом
      {"\xe2\x84\xaa", "k", true},                                     // Kelvin sign
      {"\xe1\xba\x9e", "\xc3\x9f", true},                              // capital sharp s folds to ß, simply
      {"\xc3\x9f", "ss", false},                                       // but not to "ss": that is full folding
      {"\xc4\xb0", "i", false},                                        // dotted capital I has no simple folding
      {"\xe1\xbe\x88", "\xe1\xbe\x80", true},                          // Greek with prosgegrammeni
      {"\xef\xbc\xa1", "\xef\xbd\x81", true},                          // fullwidth A / a
      {"\xf0\x90\x90\x80", "\xf0\x90\x90\xa8", true},                  // Deseret, outside the BMP
      {"a", "ab", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equalFoldUnicode(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    // The folded key and the direct comparison must agree on each row; otherwise a lookup by key
    // would call a name free that a comparison calls taken.
    EXPECT_EQ(foldCase(c.a) == foldCase(c.b), c.equal) << c.a << " vs " << c.b;
  }
}

// A folder that compares names the way Windows does: ignoring letter case.
struct fakeFolder {
  std::vector<std::string> entries;
  // Knows only the entries it was built with. Names the chooser hands out are not added here, so
  // the chooser itself has to remember them to keep repeated requests apart.
  bool has(const std::string& name) const {
    for (const auto& e : entries)
      if (equalFoldUnicode(e, name)) return true;
    return false;
  }
};

TEST(UniqueName, Table) {
  struct Case {
    std::vector<std::string> existing;
    std::vector<std::string> requested;  // cleaned already
    std::vector<std::string> finals;
  };
  const Case cases[] = {
      {{"report.pdf"}, {"report.pdf"}, {"report (2).pdf"}},
      {{"archive.tar.gz"}, {"archive.tar.gz"}, {"archive.tar (2).gz"}},
      {{"Photos"}, {"Photos"}, {"Photos (2)"}},
      {{".profile"}, {".profile"}, {" (2).profile"}},
      {{"photo.jpg"}, {"photo.jpg", "PHOTO.JPG"}, {"photo (2).jpg", "PHOTO (3).JPG"}},
      {{}, {"a", "a", "a"}, {"a", "a (2)", "a (3)"}},
      {{"a", "a (2)", "A (3)"}, {"a"}, {"a (4)"}},
      {{}, {"a (2)", "a", "a"}, {"a (2)", "a", "a (3)"}},
      {{}, {"\xc3\x89t\xc3\xa9", "\xc3\xa9T\xc3\x89"}, {"\xc3\x89t\xc3\xa9", "\xc3\xa9T\xc3\x89 (2)"}},
      {{"\xd0\x94\xd0\x9e\xd0\x9c.txt"}, {"\xd0\xb4\xd0\xbe\xd0\xbc.txt"}, {"\xd0\xb4\xd0\xbe\xd0\xbc (2).txt"}},
      {{}, {"x", "y"}, {"x", "y"}},
  };
  for (const auto& c : cases) {
    fakeFolder folder{c.existing};
    nameChooser chooser([&](const std::string& n) { return folder.has(n); });
    std::vector<std::string> got;
    for (const auto& r : c.requested) got.push_back(chooser.choose(r).value());
    EXPECT_EQ(got, c.finals) << ::testing::PrintToString(c.requested);
  }
}

// A name whose presence the system cannot tell is neither taken (which searched for ever when every
// numbered name failed alike) nor free; and a search in a folder that holds every number ends.
TEST(UniqueName, AnUnanswerableCheckOrAFullFolderFailsTheChoice) {
  struct Case {
    std::string name;
    std::function<Result<bool>(const std::string&)> exists;
    std::string error;
  };
  const Case cases[] = {
      {"x", [](const std::string& n) -> Result<bool> { return fail("lstat dest/" + n + ": file name too long"); },
       "lstat dest/x: file name too long"},
      {"x", [](const std::string& n) -> Result<bool> {
         if (n == "x") return true;
         return fail("lstat dest/" + n + ": permission denied");
       },
       "lstat dest/x (2): permission denied"},
      {"x.txt", [](const std::string&) -> Result<bool> { return true; },
       "no free name for \"x.txt\" after 10000 numbers"},
  };
  for (const auto& c : cases) {
    nameChooser chooser(c.exists);
    auto got = chooser.choose(c.name);
    ASSERT_FALSE(got) << *got;
    EXPECT_EQ(got.error().text(), c.error);
  }
}

TEST(UniqueName, ManyEqualNamesStayFast) {
  nameChooser chooser(nullptr);
  std::set<std::string> seen;
  for (int i = 0; i < 20000; ++i) seen.insert(foldCase(chooser.choose(i % 2 ? "same.txt" : "SAME.TXT").value()));
  EXPECT_EQ(seen.size(), 20000u);
  EXPECT_TRUE(seen.contains("same (20000).txt"));
}

// Names held by one open drop are taken for every other drop into the same folder until it ends;
// letter case counts where the file system ignores it.
TEST(NameReservations, OtherOpenDropsHoldTheirNames) {
  struct Case {
    bool ignoreCase;
    std::string folder;   // of the second drop
    std::string request;  // of the second drop
    std::string want;
  };
  const Case cases[] = {
      {true, "desk", "report.pdf", "report (2).pdf"},
      {false, "desk", "report.pdf", "report (2).pdf"},
      {true, "desk", "REPORT.PDF", "REPORT (2).PDF"},
      {false, "desk", "REPORT.PDF", "REPORT.PDF"},
      {true, "other", "report.pdf", "report.pdf"},
      {true, "desk", "notes", "notes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request + (c.ignoreCase ? " ignoring case" : " exactly") + " into " + c.folder);
    nameReservations held(c.ignoreCase);
    auto chooseFor = [](const std::vector<std::string>& requested) {
      return [requested](const std::function<bool(const std::string&)>& heldElsewhere) -> Result<std::vector<std::string>> {
        nameChooser chooser([&](const std::string& n) { return heldElsewhere(n); });
        std::vector<std::string> out;
        for (const auto& r : requested) out.push_back(chooser.choose(r).value());
        return out;
      };
    };
    auto first = std::make_unique<nameClaim>();
    auto a = held.reserve("desk", chooseFor({"report.pdf", "a"}), *first);
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, (std::vector<std::string>{"report.pdf", "a"}));
    nameClaim second;
    auto b = held.reserve(c.folder, chooseFor({c.request}), second);
    ASSERT_TRUE(b);
    EXPECT_EQ(*b, std::vector<std::string>{c.want});
    EXPECT_EQ(held.held(), 3u);
    first.reset();  // the first drop ends: its names are free again, the second's stay held
    EXPECT_EQ(held.held(), 1u);
    nameClaim third;
    auto t = held.reserve(c.folder, chooseFor({c.request}), third);
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, std::vector<std::string>{c.want == c.request ? numberedName(c.request, 2) : c.request});
  }
  // A choice that fails holds nothing.
  nameReservations held;
  nameClaim claim;
  EXPECT_FALSE(held.reserve("desk", [](const auto&) -> Result<std::vector<std::string>> { return fail("no"); }, claim));
  EXPECT_EQ(held.held(), 0u);
}

dropSession sessionWith(const std::vector<std::string>& requested, std::vector<std::string> existing = {}) {
  dropSession s;
  s.dest = std::string("dest");
  fakeFolder folder{std::move(existing)};
  nameChooser chooser([&](const std::string& n) { return folder.has(n); });
  (void)s.announce(requested, chooser);
  return s;
}

std::string joined(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += kPathSeparator;
    out += p;
  }
  return out;
}

TEST(DropTarget, Table) {
  dropSession s = sessionWith({"Photos", "con", "a:b", "Photos"}, {"Photos"});
  EXPECT_EQ(s.first, "Photos (2)");
  EXPECT_EQ(s.names.at("con"), "_con");
  EXPECT_EQ(s.names.at("Photos"), "Photos (3)");  // the later occurrence wins
  struct Case {
    std::string path;
    std::string want;  // empty: the error below
    std::string error;
  };
  // The first component is looked up exactly as it was announced, so neither "photos" nor the
  // final name "Photos (3)" is known. Later components are cleaned one by one, but empty ones, "."
  // and ".." are refused. Three dots are an ordinary name and come out as "item".
  const Case cases[] = {
      {"Photos", joined({"dest", "Photos (3)"}), ""},
      {"Photos/a.jpg", joined({"dest", "Photos (3)", "a.jpg"}), ""},
      {"Photos\\sub\\b.jpg", joined({"dest", "Photos (3)", "sub", "b.jpg"}), ""},
      {"Photos/a:b", joined({"dest", "Photos (3)", "a_b"}), ""},
      {"Photos/NUL.txt", joined({"dest", "Photos (3)", "_NUL.txt"}), ""},
      {"Photos/x. ", joined({"dest", "Photos (3)", "x"}), ""},
      {"Photos/...", joined({"dest", "Photos (3)", "item"}), ""},
      {"Photos/C:", joined({"dest", "Photos (3)", "C_"}), ""},
      {"con/x", joined({"dest", "_con", "x"}), ""},
      {"a:b/c", joined({"dest", "a_b", "c"}), ""},
      {"", "", kEmptyPath},
      {"/Photos", "", kEmptyPath},
      {"\\Photos", "", kEmptyPath},
      {"\\\\?\\C:\\x", "", kEmptyPath},
      {"photos/a", "", kUnknownItem},  // exact match only
      {"Photos (3)/a", "", kUnknownItem},
      {"a_b/c", "", kUnknownItem},
      {"C:/x", "", kUnknownItem},
      {"..", "", kUnknownItem},
      {"Photos//a", "", kBadPath},
      {"Photos/", "", kBadPath},
      {"Photos/./a", "", kBadPath},
      {"Photos/../../etc", "", kBadPath},
      {"Photos\\..\\x", "", kBadPath},
      {"Photos/a/..", "", kBadPath},
  };
  for (const auto& c : cases) {
    auto got = s.target(c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.path << ": " << got.error().text();
      EXPECT_EQ(*got, c.want) << c.path;
    } else {
      ASSERT_FALSE(got) << c.path << " -> " << *got;
      EXPECT_EQ(got.error().text(), c.error) << c.path;
    }
  }
}

}  // namespace
}  // namespace ombrix::helper
