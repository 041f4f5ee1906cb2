// The open drops across a helper restart: kept in the helper's folder, taken over by the next helper
// with their ids, so that the Mac goes on with a file it was sending in pieces.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "base/json.h"
#include "fakes.h"
#include "helper/drop/drop_range.h"
#include "helper/drop/drop_store.h"
#include "helper/fs_path.h"
#include "helper/drop/partial_record.h"
#include "http/client.h"
#include "platform/files.h"
#include "support/tempdir.h"

namespace ombrix::helper {
namespace {

using namespace testsupport;
namespace fs = std::filesystem;

TEST(ContentRange, Parsed) {
  struct Case {
    const char* text;
    std::optional<contentRange> want;
  };
  const Case cases[] = {
      {"bytes 0-0/1", contentRange{0, 0, 1}},
      {"bytes 0-67108863/1073741824", contentRange{0, 67108863, 1073741824}},
      {"bytes 5-9/10", contentRange{5, 9, 10}},
      {"bytes 9223372036854775806-9223372036854775806/9223372036854775807",
       contentRange{9223372036854775806, 9223372036854775806, 9223372036854775807}},
      {"bytes 0-9/9", std::nullopt},  // END past the total
      {"bytes 5-4/10", std::nullopt},
      {"bytes 0-9/*", std::nullopt},
      {"bytes */10", std::nullopt},
      {"bytes=0-9/10", std::nullopt},
      {"Bytes 0-9/10", std::nullopt},
      {"bytes  0-9/10", std::nullopt},
      {"bytes 0-9/10 ", std::nullopt},
      {"bytes -1-9/10", std::nullopt},
      {"bytes 0-9/99999999999999999999", std::nullopt},
      {"bytes 0-/10", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parseContentRange(c.text);
    if (c.want) {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(*got, *c.want) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().text(), kBadContentRange);
    }
  }
}

TEST(ContentRange, WhatAPieceDoes) {
  struct Case {
    contentRange range;
    int64_t have, contentLength;
    pieceStep want;
  };
  const Case cases[] = {
      {{0, 9, 20}, 0, 10, pieceStep::write},          // a first piece
      {{0, 9, 20}, 15, 10, pieceStep::write},         // START 0 starts again whatever is held
      {{10, 19, 20}, 10, 10, pieceStep::write},       // START equal to what is held
      {{10, 19, 20}, 10, -1, pieceStep::write},       // a body in chunks is measured as it comes
      {{10, 19, 20}, 12, 10, pieceStep::offsetMismatch},
      {{10, 19, 20}, 5, 10, pieceStep::offsetMismatch},
      {{10, 19, 20}, 0, 10, pieceStep::offsetMismatch},
      {{10, 19, 20}, 10, 9, pieceStep::badLength},
      {{10, 19, 20}, 10, 11, pieceStep::badLength},
      {{10, 19, 20}, 3, 11, pieceStep::offsetMismatch},  // the offset is told first
  };
  for (const auto& c : cases)
    EXPECT_EQ(decidePiece(c.range, c.have, c.contentLength), c.want) << c.range.start << " " << c.have;
}

TEST(DropStore, EncodedAndReadBack) {
  storedDrops d{7, {{"d3", "D", 1797775385000, "a (2).mov", 1, {{"a.mov", "a (2).mov"}, {"F", "F"}}, {"D/a (2).mov"},
                     {{"D/a (2).mov", 10}}}}};
  std::string text = encodeDrops(d);
  EXPECT_EQ(text, R"({"next":7,"drops":[{"id":"d3","dest":"D","created":1797775385000,"first":"a (2).mov","files":1,)"
                  R"("names":{"F":"F","a.mov":"a (2).mov"},"landed":["D/a (2).mov"],"completed":{"D/a (2).mov":10}}]})");
  auto back = decodeDrops(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, d);
  const char* refused[] = {"", "[]", R"({"next":-1})", R"({"drops":{}})", R"({"drops":[1]})",
                           R"({"drops":[{"id":"o1","dest":"D","names":{"a":"a"}}]})",
                           R"({"drops":[{"id":"d1","dest":"","names":{"a":"a"}}]})",
                           R"({"drops":[{"id":"d1","dest":"D","names":{}}]})",
                           R"({"drops":[{"id":"d1","dest":"D","names":{"a":1}}]})",
                           R"({"drops":[{"id":"d1","dest":"D","names":{"a":"a"},"completed":{"p":-1}}]})"};
  for (const char* r : refused) EXPECT_FALSE(decodeDrops(r)) << r;
  EXPECT_EQ(idNumber("d12"), 12);
  EXPECT_EQ(idNumber("d"), 0);
  EXPECT_EQ(idNumber("d1x"), 0);
  EXPECT_EQ(idNumber("x1"), 0);
}

class RestartTest : public ::testing::Test {
 protected:
  RestartTest() : desktop(platform::joinPath(root.str(), "Desktop")), folder(platform::joinPath(own.str(), "Ombrix")) {
    fs::create_directories(platform::toPath(desktop));
  }
  static http::clientResponse call(helperUnderTest& h, const std::string& method, const std::string& path,
                                   const std::string& body = "", const std::string& range = "") {
    auto [ctx, cancel] = withTimeout(Context::background(), std::chrono::seconds(20));
    ScopedCancel guard(cancel);
    http::Header hd = h.auth();
    if (!range.empty()) hd.set("Content-Range", range);
    auto r = http::request(ctx, method, h.url(path), body, hd);
    if (!r) throw std::runtime_error(r.error().text());
    return *r;
  }
  std::string at(const std::string& name) const { return platform::joinPath(desktop, name); }

  testing::tempDir root, own;
  std::string desktop, folder;
};

// A helper ends with a drop open: a file half sent in pieces, one put in place from pieces, another
// cut mid plain upload. The next
// helper takes the drop over under its id: the pieces go on from what the partial file holds, the
// plain upload's partial is removed, the drop's names stay held, and new ids follow on.
TEST_F(RestartTest, AnOpenDropGoesOnUnderItsId) {
  std::string id;
  {
    helperUnderTest first(desktop, folder);
    auto begun = json::parseObject(call(first, "POST", "/drop", R"({"names":["movie.mov","plain.bin","done.txt"]})").body);
    ASSERT_TRUE(begun);
    id = std::string(begun->at("id").as_string());
    EXPECT_EQ(call(first, "PUT", "/drop/" + id + "/file?path=movie.mov", "0123", "bytes 0-3/10").status, 200);
    EXPECT_EQ(call(first, "PUT", "/drop/" + id + "/file?path=done.txt", "all", "bytes 0-2/3").body, "{\"bytes\":3}\n");
  }
  // What a plain upload cut by the helper's end leaves: its partial file on record.
  ASSERT_TRUE(platform::writeFile(at("plain.bin.ombrix-partial"), "half"));
  {
    partialRecord record(platform::joinPath(folder, kPartialRecordName));
    (void)record.sweep([](const partialEntry&) { return true; });
    ASSERT_TRUE(record.add({at("plain.bin.ombrix-partial"), at("plain.bin"), id}));
  }

  helperUnderTest next(desktop, folder);
  auto taken = next.record.restoreDrops();
  ASSERT_TRUE(taken) << taken.error().text();
  EXPECT_EQ(*taken, 1u);
  EXPECT_EQ(next.record.removeLeftPartials().removed, 1u);
  EXPECT_FALSE(fs::exists(platform::toPath(at("plain.bin.ombrix-partial"))));
  EXPECT_TRUE(platform::fileHolds(at("movie.mov.ombrix-partial"), "0123"));

  std::string route = "/drop/" + id + "/file?path=movie.mov";
  EXPECT_EQ(call(next, "GET", route).body, "{\"have\":4}\n");
  // A file put in place from pieces before the restart: the whole of it is here.
  EXPECT_EQ(call(next, "GET", "/drop/" + id + "/file?path=done.txt").body, "{\"have\":3}\n");
  EXPECT_EQ(call(next, "PUT", route, "456789", "bytes 4-9/10").body, "{\"bytes\":10}\n");
  EXPECT_TRUE(platform::fileHolds(at("movie.mov"), "0123456789"));
  // Its names are still its own: a new drop of one of them is numbered, and its id is new.
  auto other = json::parseObject(call(next, "POST", "/drop", R"({"names":["plain.bin"]})").body);
  ASSERT_TRUE(other);
  EXPECT_EQ(json::encode(other->at("names")), R"(["plain (2).bin"])");
  EXPECT_NE(other->at("id").as_string(), id);
  EXPECT_GT(idNumber(other->at("id").as_string()), idNumber(id));
  EXPECT_EQ(call(next, "POST", "/drop/" + id + "/finish").status, 200);
  EXPECT_EQ(next.log.lines().back(), "drop " + id + ": done, 2 file(s)");
  EXPECT_EQ(next.shell.explorerLines, std::vector<std::string>{"explorer.exe /select,\"" + at("movie.mov") + "\""});
}

// The file of open drops is outside input: a final name in it that leaves the drop's folder is
// refused as a bad path, and nothing is written beside the folder.
TEST_F(RestartTest, AFinalNameThatLeavesTheFolderIsRefused) {
  std::string id;
  {
    helperUnderTest first(desktop, folder);
    auto begun = json::parseObject(call(first, "POST", "/drop", R"({"names":["movie.mov"]})").body);
    ASSERT_TRUE(begun);
    id = std::string(begun->at("id").as_string());
  }
  std::string store = platform::joinPath(folder, kDropStoreName);
  auto text = platform::readFile(store);
  ASSERT_TRUE(text);
  std::string own = R"("movie.mov":"movie.mov")";
  size_t at = text->find(own);
  ASSERT_NE(at, std::string::npos) << *text;
  text->replace(at, own.size(), R"("movie.mov":"../outside.mov")");
  ASSERT_TRUE(platform::writeFile(store, *text));

  helperUnderTest next(desktop, folder);
  auto taken = next.record.restoreDrops();
  ASSERT_TRUE(taken) << taken.error().text();
  EXPECT_EQ(*taken, 1u);
  auto r = call(next, "PUT", "/drop/" + id + "/file?path=movie.mov", "data");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "{\"error\":\"bad path\"}\n");
  EXPECT_FALSE(fs::exists(platform::toPath(platform::joinPath(root.str(), "outside.mov"))));
  EXPECT_FALSE(fs::exists(platform::toPath(platform::joinPath(root.str(), "outside.mov.ombrix-partial"))));
}

// A drop that expired while no helper ran is not taken over, and its pieces are removed.
TEST_F(RestartTest, AnExpiredDropIsNotTakenOver) {
  std::string id;
  {
    helperUnderTest first(desktop, folder);
    auto begun = json::parseObject(call(first, "POST", "/drop", R"({"names":["movie.mov"]})").body);
    ASSERT_TRUE(begun);
    id = std::string(begun->at("id").as_string());
    EXPECT_EQ(call(first, "PUT", "/drop/" + id + "/file?path=movie.mov", "0123", "bytes 0-3/10").status, 200);
  }
  helperUnderTest next(desktop, folder);
  next.clock.advance(std::chrono::hours(6) + std::chrono::seconds(1));
  auto taken = next.record.restoreDrops();
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, 0u);
  EXPECT_EQ(next.record.removeLeftPartials().removed, 1u);
  EXPECT_FALSE(fs::exists(platform::toPath(at("movie.mov.ombrix-partial"))));
  EXPECT_EQ(call(next, "GET", "/drop/" + id + "/file?path=movie.mov").status, 404);
  // A file of open drops that cannot be read is told, and nothing is taken over.
  ASSERT_TRUE(platform::writeFile(platform::joinPath(folder, kDropStoreName), "{"));
  helperUnderTest torn(desktop, folder);
  EXPECT_FALSE(torn.record.restoreDrops());
}

}  // namespace
}  // namespace ombrix::helper
