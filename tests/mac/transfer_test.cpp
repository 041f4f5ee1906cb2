/*
 * Checks the decisions behind sending files to the box and fetching them from it, by passing
 * sizes, statuses and reply bodies straight to the functions. For a drop, planDrop lists what to
 * send, nextPiece picks the next byte range, and the box's replies say whether to go on, ask again
 * or give up. For a fetch, the outbox listing is parsed, a local path is chosen, the start offset
 * comes from what is on disk, and the reply decides how the body is used. Only the planDrop tests
 * write files, in a temporary directory.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "base/base64.h"
#include "support/tempdir.h"
#include "transfer.h"

namespace ombrix::mac {
namespace {

namespace fs = std::filesystem;

// Makes a file of n bytes, creating its parent folders first. The stream is a temporary, so it is
// flushed and closed by the end of the statement and the size on disk is final when planDrop
// looks. A file that cannot be opened is not reported here; it would show as a wrong plan.
void writeFile(const fs::path& p, size_t n) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(n, 'x');
}

TEST(MacDropPlan, WalksFoldersInNameOrderWithParentsFirst) {
  ombrix::testing::tempDir tmp;
  const fs::path root = tmp.str();
  writeFile(root / "Album" / "b.bin", 3);
  writeFile(root / "Album" / "a" / "z.bin", 5);
  fs::create_directories(root / "Album" / "Empty");
  writeFile(root / "notes.txt", 7);
  std::error_code noLinks;  // links inside folders stay out (where the system makes them)
  fs::create_symlink(root / "notes.txt", root / "Album" / "link.txt", noLinks);
  // The trailing slash is deliberate: the last component of such a path is empty, yet the item
  // must still be named Album.
  auto plan = planDrop({(root / "Album/").string(), (root / "notes.txt").string()});
  ASSERT_TRUE(plan) << plan.error().text();
  EXPECT_EQ(plan->names, (std::vector<std::string>{"Album", "notes.txt"}));
  // Order is by byte value, so "Empty" comes before "a", as capitals sort first. Album precedes
  // its subfolders, so creating folders in this order finds each parent in place.
  EXPECT_EQ(plan->dirs, (std::vector<std::string>{"Album", "Album/Empty", "Album/a"}));
  // Path and size are joined into one string so that a single comparison covers both, along with
  // the order.
  std::vector<std::string> files;
  for (const auto& f : plan->files) files.push_back(f.path + ":" + std::to_string(f.size));
  EXPECT_EQ(files, (std::vector<std::string>{"Album/a/z.bin:5", "Album/b.bin:3", "notes.txt:7"}));
  // 5 + 3 + 7 bytes. Following the link would add another 7 and give 22.
  EXPECT_EQ(plan->total, 15u);
}

TEST(MacDropPlan, RefusesMissingPathsAndTwoItemsOfOneName) {
  ombrix::testing::tempDir tmp;
  const fs::path root = tmp.str();
  writeFile(root / "one" / "report.pdf", 1);
  writeFile(root / "two" / "report.pdf", 1);
  auto twice = planDrop({(root / "one/report.pdf").string(), (root / "two/report.pdf").string()});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().text(), "two items are named report.pdf (" + (root / "one/report.pdf").string() + " and " +
                                      (root / "two/report.pdf").string() + ")");
  auto missing = planDrop({(root / "nothing").string()});
  ASSERT_FALSE(missing);
  // Finding the text at position 0 is a prefix test; the reason after the colon is left open.
  EXPECT_EQ(missing.error().text().rfind((root / "nothing").string() + ": ", 0), 0u) << missing.error().text();
}

TEST(MacDropPlan, QueryEscapeLeavesOnlyUnreservedBytes) {
  // The slash is escaped too, and a space becomes %20, not a plus sign.
  EXPECT_EQ(queryEscape("Album/x y#&=%+?.txt"), "Album%2Fx%20y%23%26%3D%25%2B%3F.txt");
  // The literal is split before the "e" because a hex escape takes every hex digit that follows,
  // and would read \x9Fe as one character. Each UTF-8 byte is escaped by itself.
  EXPECT_EQ(queryEscape("Gr\xC3\xBC\xC3\x9F" "e-_.~"), "Gr%C3%BC%C3%9Fe-_.~");
}

// The arguments are the bytes already held, the file's size and the largest piece. Both ends of
// the range are inclusive: 64 MiB from 0 ends at 67108863, and from 5242880 at 5242880 + 67108864
// - 1 = 72351743.
TEST(MacDropPieces, FromWhatTheBoxHas) {
  const uint64_t mib = 1u << 20;
  auto p = nextPiece(0, 100 * mib, 64 * mib);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->contentRange(100 * mib), "bytes 0-67108863/104857600");
  p = nextPiece(5 * mib, 100 * mib, 64 * mib);  // after a cut: from the box's count on
  ASSERT_TRUE(p);
  EXPECT_EQ(p->contentRange(100 * mib), "bytes 5242880-72351743/104857600");
  p = nextPiece(99 * mib, 100 * mib, 64 * mib);  // the last piece ends with the file
  ASSERT_TRUE(p);
  EXPECT_EQ(p->last, 100 * mib - 1);
  p = nextPiece(9, 10, 64 * mib);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->contentRange(10), "bytes 9-9/10");
  // Nothing is left once the offset reaches the size. An empty file therefore has no piece at all,
  // not one of zero length.
  EXPECT_FALSE(nextPiece(10, 10, 64 * mib));
  EXPECT_FALSE(nextPiece(0, 0, 64 * mib));

  // The second argument is the file's size and the upper limit for the count, which is why 11 of
  // 10 is refused below.
  auto have = parseHave(R"({"have":5242880})", 10 * mib);
  ASSERT_TRUE(have);
  EXPECT_EQ(*have, 5 * mib);
  for (const char* bad : {"", R"({"have":-1})", R"({"have":1.5})", R"({"have":"3"})", R"({"bytes":3})", R"({"have":11})"})
    EXPECT_FALSE(parseHave(bad, 10)) << bad;
}

// A piece refused because another is still being written or its offset is not the box's, cut on the
// box's side, or a helper being started anew: ask again; what the box refuses for good ends the file.
TEST(MacDrop, WhatAPieceReplyMeans) {
  const std::string running = R"({"error":"an upload to this path is already running"})";
  const std::string mismatch = R"({"error":"offset mismatch","have":7})";
  const std::string kept = R"({"error":"\"a.mov\" is already in the folder and was kept"})";
  // Status 409 alone decides nothing: the body separates the two passing conflicts from the final
  // one, and an empty body counts as final. Among the server errors, 501 is final while 500, 502
  // and 503 are asked again.
  const std::tuple<int, std::string, pieceReply> cases[] = {
      {200, R"({"have":4})", pieceReply::go}, {204, "", pieceReply::go},
      {409, running, pieceReply::again},      {409, mismatch, pieceReply::again},
      {409, kept, pieceReply::failed},        {409, "", pieceReply::failed},
      {500, "", pieceReply::again},           {502, "", pieceReply::again},
      {503, "", pieceReply::again},           {400, "", pieceReply::failed},
      {403, "", pieceReply::failed},          {404, "", pieceReply::failed},
      {416, "", pieceReply::failed},          {501, "", pieceReply::failed},
  };
  for (const auto& [status, body, want] : cases) EXPECT_EQ(decidePieceReply(status, body), want) << status << " " << body;
}

// The reply to a piece says where the next one starts; one that says nothing usable is asked about.
TEST(MacDrop, WhatTheBoxHoldsAfterAPiece) {
  // "have" may be any count up to the size of 100, but "bytes" counts only when it equals the
  // whole size, so 99 is not taken as progress.
  const std::pair<const char*, std::optional<uint64_t>> cases[] = {
      {R"({"have":64})", 64},       {R"({"bytes":100})", 100},     {R"({"bytes":99})", std::nullopt},
      {R"({"have":101})", std::nullopt}, {R"({"ok":true})", std::nullopt}, {"", std::nullopt},
      {R"({"bytes":-100})", std::nullopt},
  };
  for (auto [body, want] : cases) EXPECT_EQ(heldAfterPiece(body, 100), want) << body;
}

TEST(MacFetch, LocalTargetStaysInsideTheFolder) {
  const fs::path dir = "/home/me/Downloads";
  // An empty expected path marks a name that must be refused. The last row passes its length
  // because the string would otherwise end at the NUL byte.
  const std::vector<std::pair<std::string, fs::path>> cases = {
      {"report.pdf", dir / "report.pdf"},
      {"Album/2024/a.jpg", dir / "Album" / "2024" / "a.jpg"},
      {"..", ""},
      {"Album/../../etc/passwd", ""},
      {"/etc/passwd", ""},
      {"Album//a.jpg", ""},
      {"Album/./a.jpg", ""},
      {"Album/", ""},
      {"", ""},
      {"a\\..\\b", ""},
      {std::string("a\0b", 3), ""},
  };
  for (const auto& [boxPath, want] : cases) {
    auto got = localTarget(dir, boxPath);
    if (want.empty()) {
      EXPECT_FALSE(got) << boxPath << " -> " << (got ? got->string() : "");
    } else {
      ASSERT_TRUE(got) << boxPath << ": " << got.error().text();
      EXPECT_EQ(*got, want);
    }
  }
}

TEST(MacFetch, StartFromWhatIsOnDisk) {
  struct c {
    // Sizes on disk. No value means there is no such file, which differs from 0, an empty one.
    std::optional<uint64_t> final, partial;
    uint64_t listed;
    bool dated, skip;
    uint64_t offset;
  };
  const std::vector<c> cases = {
      {{}, {}, 100, false, false, 0},    // nothing there
      {{}, 40, 100, true, false, 40},    // a cut download goes on
      {{}, 40, 100, false, false, 0},    // without the box's date it could be another file's bytes
      {{}, 0, 100, true, false, 0},      // an empty partial file: from the start
      {{}, 100, 100, true, false, 100},  // whole but not renamed: the box says so with 416
      {{}, 150, 100, true, false, 150},  // the file grew on the box since it was listed
      {100, {}, 100, false, true, 0},    // already fetched
      {99, {}, 100, false, false, 0},    // a different file of that name: fetched anew
      {100, 40, 100, true, false, 40},   // a partial file beside: its download goes on
  };
  for (const auto& k : cases) {
    const auto got = decideFetchStart(k.final, k.partial, k.listed, k.dated);
    // For a missing file the label shows 18446744073709551615, since -1 is converted to the
    // unsigned type.
    EXPECT_EQ(got.skip, k.skip) << k.final.value_or(-1) << " " << k.partial.value_or(-1);
    EXPECT_EQ(got.offset, k.offset) << k.final.value_or(-1) << " " << k.partial.value_or(-1);
  }
}

TEST(MacFetch, UseOfTheBoxReply) {
  struct c {
    uint64_t offset;
    int status;
    std::string contentRange;
    replyUse want;
  };
  // Appending needs a range that starts at the offset asked for and ends at the total minus one:
  // 40-99/100 fits, while 40-99/99 names a byte past the end. With 416 the total is compared to
  // the offset: equal means complete, a smaller total means start over, and a larger one is a
  // failure.
  const std::vector<c> cases = {
      {0, 200, "", replyUse::restart},
      {40, 200, "", replyUse::restart},  // the box ignored the range
      {40, 206, "bytes 40-99/100", replyUse::append},
      {40, 206, "bytes 0-99/100", replyUse::restart},
      {40, 206, "bytes 41-99/100", replyUse::failed},  // a gap would corrupt the file
      {40, 206, "bytes 40-50/100", replyUse::failed},  // not up to the end
      {40, 206, "bytes 40-99/99", replyUse::failed},
      {40, 206, "", replyUse::failed},
      {100, 416, "bytes */100", replyUse::complete},
      {150, 416, "bytes */100", replyUse::startOver},  // the file got shorter
      {40, 416, "bytes */100", replyUse::failed},
      {40, 416, "", replyUse::failed},
      {40, 404, "", replyUse::failed},
  };
  for (const auto& k : cases)
    EXPECT_EQ(decideReplyUse(k.offset, k.status, k.contentRange), k.want)
        << k.offset << " " << k.status << " " << k.contentRange;
}

TEST(MacFetch, OutboxListing) {
  // The second item has no "created" and a null "files"; both are accepted, and null reads as an
  // empty list.
  auto items = parseOutbox(
      R"({"items":[{"id":"o2","created":"2027-01-02T10:00:00+01:00","files":[{"path":"Set/a.bin","size":70000}],)"
      R"("dirs":["Set","Set/Empty"],"total_bytes":70000},{"id":"o4","files":null,"dirs":["E"],"total_bytes":0}]})");
  ASSERT_TRUE(items) << items.error().text();
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].id, "o2");
  ASSERT_EQ((*items)[0].files.size(), 1u);
  EXPECT_EQ((*items)[0].files[0].path, "Set/a.bin");
  EXPECT_EQ((*items)[0].files[0].size, 70000u);
  EXPECT_EQ((*items)[0].dirs, (std::vector<std::string>{"Set", "Set/Empty"}));
  EXPECT_TRUE((*items)[1].files.empty());
  auto empty = parseOutbox(R"({"items":[]})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // One malformed entry refuses the whole listing: an item without an id, a negative size, a file
  // without a path or a folder that is not a string.
  for (const char* bad : {"", "[]", R"({"items":3})", R"({"items":[{"files":[]}]})",
                          R"({"items":[{"id":"o1","files":[{"path":"a","size":-1}]}]})",
                          R"({"items":[{"id":"o1","files":[{"size":1}]}]})", R"({"items":[{"id":"o1","dirs":[1]}]})"})
    EXPECT_FALSE(parseOutbox(bad)) << bad;
}

TEST(MacClipboard, Base64) {
  // The rows cover two, one and no padding characters. The last holds a NUL and a byte above 127,
  // so its length is given.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\0\xff\x10", 3), "AP8Q"}};
  for (const auto& [raw, enc] : cases) {
    EXPECT_EQ(base64Encode(raw), enc);
    auto back = base64Decode(enc);
    ASSERT_TRUE(back) << enc;
    EXPECT_EQ(*back, raw);
  }
  // Padding must be complete and stand only at the end, so a missing "=", data after it or a
  // leading one is refused.
  for (const char* bad : {"Zg=", "Z===", "Zg==Zg==", "Zm9v!A==", "=Zg="}) EXPECT_FALSE(base64Decode(bad)) << bad;
}

}  // namespace
}  // namespace ombrix::mac
