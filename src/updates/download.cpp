// The verified download: streamed in pieces to a ".part" file and through SHA-256, renamed over the
// destination only when whole and, with a checksum, matching; an interrupted download leaves the
// previous file under the destination's name.
#include <fmt/format.h>

#include <algorithm>

#include <filesystem>

#include "platform/path.h"
#include "platform/file.h"
#include "platform/sha256.h"
#include "updates/piece_writer.h"
#include "updates/updater.h"

namespace ombrix::updates {

namespace {

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters from b as a has. Only
  // A to Z are folded, which is enough for hex digits: "AB12" matches "ab12".
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

Status updater::download(const Context& ctx, const release& r, const std::string& dest, double weight) {
  if (r.SHA256.empty() && !r.URL.starts_with("https://"))
    return fail("a download without a checksum must use https");

  const std::string part = dest + ".part";
  std::optional<platform::openFile> file;
  auto digest = platform::sha256Digest::make();
  if (!digest) return fail(digest.error());
  std::optional<pieceWriter> writer;  // after file: gone before the file closes

  http::Header h;
  h.set("User-Agent", std::string(kAgentUserAgent));
  http::httpsSink sink{[&](const http::httpsResponseHead& head) -> Status {
                         if (head.status != 200) return fail(fmt::format("server answered {}", head.status));
                         auto opened = platform::openFile::open(part, platform::openFile::access::replace, true);
                         if (!opened) return fail(opened.error());
                         file = std::move(*opened);
                         std::optional<uint64_t> length = head.contentLength;
                         std::function<void(uint64_t)> progress;
                         if (length && *length > 0) {
                           progress = [this, length = *length, weight](uint64_t received) {
                             double p = static_cast<double>(received) * weight / static_cast<double>(length);
                             setStatus([&](updateStatus& s) { s.Progress = p; });
                           };
                         }
                         writer.emplace(*file, *digest, std::move(progress));
                         return ok();
                       },
                       [&](std::string_view chunk) -> Status { return writer->add(chunk); }};
  auto st = http_.get(ctx, r.URL, h, sink);
  if (st && writer) st = writer->finish();
  writer.reset();
  if (!st) {
    if (file) (void)file->close();  // the ".part" stays; the next try overwrites it
    return st;
  }
  if (!file) return fail("server sent no reply");
  if (auto closed = file->close(); !closed) return closed;

  if (!r.SHA256.empty()) {
    auto hex = digest->finishHex();
    if (!hex) return fail(hex.error());
    if (!equalIgnoringCase(*hex, r.SHA256)) {
      std::error_code ec;
      std::filesystem::remove(platform::toPath(part), ec);
      return fail("the download did not pass its integrity check");
    }
  }
  return platform::renameReplace(part, dest);
}

}  // namespace ombrix::updates
