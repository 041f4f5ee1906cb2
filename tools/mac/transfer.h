// What a drop sends and what a fetch writes, decided before any byte moves: the walk of the local
// items, the paths the box may name, and where a cut download goes on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace ombrix::mac {

// One drop: the top-level names announced, the folders to make and the files to send, each by its
// path under a top-level name with "/" between the parts.
struct dropFile {
  std::string path;
  std::filesystem::path local;
  uint64_t size = 0;
};
struct dropPlan {
  std::vector<std::string> names;
  std::vector<std::string> dirs;  // every folder, parents before their contents
  std::vector<dropFile> files;
  uint64_t total = 0;
};

// Walks the given paths (entries in name order; links inside folders and anything that is not a
// file or folder are left out). Fails on a path that does not exist and on two items with the same
// name (the box would put both in one place).
Result<dropPlan> planDrop(const std::vector<std::string>& paths);

// The query value of a path: every byte but the unreserved ones percent-encoded ("/" too).
std::string queryEscape(const std::string& s);

// The next piece of a file sent in pieces: bytes first..last (inclusive) of total, from what the box
// has; nothing when it has the whole file. "Content-Range: bytes first-last/total" goes with it.
struct piece {
  uint64_t first = 0, last = 0;
  std::string contentRange(uint64_t total) const;
};
std::optional<piece> nextPiece(uint64_t have, uint64_t total, uint64_t pieceSize);
// The box's {"have": N} for a file sent in pieces; fails on anything else, and on N above the total.
Result<uint64_t> parseHave(const std::string& body, uint64_t total);
// What the box holds after a piece, from its reply: {"have": N}, or {"bytes": TOTAL} once the file is
// in place; nothing when the reply says neither (the sender then asks).
std::optional<uint64_t> heldAfterPiece(const std::string& body, uint64_t total);
// What the box's status for a piece, or for the question of what arrived, means for the sender.
enum class pieceReply {
  go,      // 2xx: on with the next piece (or the file is whole)
  again,   // ask what arrived and go on from there, after a pause
  failed,  // the box refuses the file: give up on it
};
// 409 with the bytes the box holds (an offset it does not hold) or saying that an upload to the path
// is running (a cut piece whose end the box has not seen yet); 500: the box's side of a piece broke
// mid-body; 502, 503: the box's helper is being started anew. Any other 409 (a file put in the folder
// meanwhile under the same name) refuses the file for good.
pieceReply decidePieceReply(int status, const std::string& body);

// One file of an outbox item, as the box lists it.
struct outboxFile {
  std::string path;
  uint64_t size = 0;
};
struct outboxEntry {
  std::string id;
  std::string created;
  std::vector<outboxFile> files;
  std::vector<std::string> dirs;
  uint64_t total = 0;
};
// The reply of GET /v1/user/outbox; fails on anything else.
Result<std::vector<outboxEntry>> parseOutbox(const std::string& body);

// Where a path the box sent lands under `dir`. The box is a peer, not a master of this disk: an
// empty, absolute or ".."-holding path, or one with a NUL or backslash, fails.
Result<std::filesystem::path> localTarget(const std::filesystem::path& dir, const std::string& boxPath);

// The name a download is written under until it is whole.
std::filesystem::path partialName(const std::filesystem::path& target);
// Beside it, the box's Last-Modified of the file the partial bytes came from: sent as If-Range on a
// resume, so that a file changed on the box since comes whole instead of being pieced onto old bytes.
std::filesystem::path partialDateName(const std::filesystem::path& target);

// What to do for one file of a fetch, from what is on disk.
struct fetchStart {
  bool skip = false;      // the file is already there, whole
  uint64_t offset = 0;    // ask from this byte on (0: the whole file)
};
// finalSize: the size of the target if it exists; partialSize: that of its partial file if it exists;
// dated: whether the partial file's Last-Modified is known (a partial file without it starts over).
fetchStart decideFetchStart(std::optional<uint64_t> finalSize, std::optional<uint64_t> partialSize,
                            uint64_t listedSize, bool dated);

// How to treat the box's answer to a download that asked from `offset` on.
enum class replyUse {
  append,     // 206 from exactly offset: add to the partial file
  restart,    // 200, or a 206 from elsewhere: the whole file comes, write the partial file anew
  complete,   // 416 and the file is exactly offset bytes: the partial file is whole already
  startOver,  // 416 for a file now shorter: ask again for the whole file
  failed,     // anything else
};
// status and the Content-Range header ("bytes 100-999/1000", "bytes */1000").
replyUse decideReplyUse(uint64_t offset, int status, const std::string& contentRange);

}  // namespace ombrix::mac
