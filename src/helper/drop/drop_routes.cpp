// The file drop: POST /drop, PUT /drop/{id}/file, POST /drop/{id}/dir, POST /drop/{id}/finish.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>

#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"
#include "helper/drop/drop_range.h"
#include "helper/drop/drop_store.h"
#include "helper/drop/entry_exists.h"
#include "helper/fs_path.h"
#include "helper/helper.h"
#include "helper/drop/part_file.h"
#include "helper/private_files.h"
#include "helper/request_list.h"
#include "helper/desktop/shell_texts.h"
#include "helper/user_env.h"
#include "http/write_json.h"
#include "platform/files.h"

namespace ombrix::helper {
namespace {

constexpr size_t kDropBodyLimit = 1u << 20;
constexpr auto kDropLifetime = std::chrono::hours(6);
constexpr auto kFolderLookupLimit = std::chrono::seconds(5);
constexpr size_t kCopyBuffer = 256u << 10;

// Removes the destination path from the uploads in progress when the upload ends, however it ends.
class uploadClaim {
 public:
  uploadClaim(std::mutex& mu, std::set<std::string>& set, std::string path) : mu_(mu), set_(set), path_(std::move(path)) {}
  ~uploadClaim() {
    std::lock_guard lock(mu_);
    set_.erase(path_);
  }
  uploadClaim(const uploadClaim&) = delete;
  uploadClaim& operator=(const uploadClaim&) = delete;

 private:
  std::mutex& mu_;
  std::set<std::string>& set_;
  std::string path_;
};

// Claims target for one upload and makes its folder; none, with the reply written, when another upload
// to it runs (409) or the folder cannot be made (500). Two bodies written into one partial file at once
// would mix; the second waits for no one.
std::unique_ptr<uploadClaim> beginUpload(http::ResponseWriter& w, std::mutex& mu, std::set<std::string>& uploading,
                                         const std::string& target) {
  {
    std::lock_guard lock(mu);
    if (!uploading.insert(target).second) {
      writeError(w, 409, "an upload to this path is already running");
      return nullptr;
    }
  }
  auto claim = std::make_unique<uploadClaim>(mu, uploading, target);
  if (auto st = makeFolders(parentOf(target), 0755); !st) {
    writeError(w, 500, st.error().text());
    return nullptr;
  }
  return claim;
}

// Takes a partial file off the record once the upload has ended, however it ended.
class partialOnRecord {
 public:
  partialOnRecord(partialRecord& record, std::string partial) : record_(record), partial_(std::move(partial)) {}
  ~partialOnRecord() { (void)record_.remove(partial_); }  // a stale entry only names a file that is gone
  partialOnRecord(const partialOnRecord&) = delete;
  partialOnRecord& operator=(const partialOnRecord&) = delete;

 private:
  partialRecord& record_;
  std::string partial_;
};

// Copies the body into the partial file through one buffer of fixed size; the bytes written.
Result<int64_t> copyBody(http::Request& r, partFile& out) {
  std::unique_ptr<char[]> buf(new char[kCopyBuffer]);
  int64_t total = 0;
  for (;;) {
    auto n = r.body->read(buf.get(), kCopyBuffer);
    if (!n) return fail(n.error());
    if (*n == 0) return total;
    if (auto st = out.write(std::string_view(buf.get(), *n)); !st) return fail(st.error());
    total += static_cast<int64_t>(*n);
  }
}

// How a piece's body arrived.
enum class pieceBody { whole, cut, shorter, longer };

// Copies exactly length bytes of the body into the file; a body that ends early or runs on is told
// apart from a connection that fails, which keeps what it brought.
pieceBody copyPiece(http::Request& r, partFile& out, int64_t length, Error& why) {
  std::unique_ptr<char[]> buf(new char[kCopyBuffer]);
  int64_t left = length;
  while (left > 0) {
    size_t want = left < static_cast<int64_t>(kCopyBuffer) ? static_cast<size_t>(left) : kCopyBuffer;
    auto n = r.body->read(buf.get(), want);
    if (!n) {
      why = n.error();
      return pieceBody::cut;
    }
    if (*n == 0) return pieceBody::shorter;
    if (auto st = out.write(std::string_view(buf.get(), *n)); !st) {
      why = st.error();
      return pieceBody::cut;
    }
    left -= static_cast<int64_t>(*n);
  }
  char extra = 0;
  auto n = r.body->read(&extra, 1);
  if (!n) {
    why = n.error();
    return pieceBody::cut;  // the range is written whole; only what came after it failed
  }
  return *n == 0 ? pieceBody::whole : pieceBody::longer;
}

int64_t unixMillis(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

std::shared_ptr<dropSession> userHelper::drop(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = drops_.find(id);
  return it == drops_.end() ? nullptr : it->second;
}

std::string userHelper::dropFolder(const Context& parent) {
  std::string fallback = d_.shell.knownDesktop().value_or(fallbackDesktopFolder());
  auto window = d_.shell.foregroundWindow();
  if (!window) return fallback;
  auto [ctx, cancel] = withTimeout(parent, kFolderLookupLimit);
  ScopedCancel guard(cancel);
  auto run = d_.shell.powershell(ctx, folderOfWindowScript(*window));
  if (!run.status) return fallback;
  std::string folder(trimSpace(run.output));
  if (folder.empty() || !platform::toPath(folder).is_absolute() || !d_.shell.isFolder(folder)) return fallback;
  return folder;
}

void userHelper::revealInExplorer(const std::string& path) {
  (void)d_.shell.startExplorer(revealCommandLine(path));  // a reveal that cannot start fails nothing
}

void userHelper::handleDropBegin(http::ResponseWriter& w, http::Request& r) {
  auto requested = readRequiredList(r, kDropBodyLimit, "names");
  if (!requested) {
    writeError(w, 400, "names required");
    return;
  }
  auto session = std::make_shared<dropSession>();
  session->dest = dropFolder(r.ctx);
  session->created = d_.clock.monoNow();
  session->createdWall = d_.clock.wallNow();
  // A name is taken when this drop chose it, another open drop into the folder holds it, or the
  // folder has it.
  auto finals = names_.reserve(
      session->dest,
      [&](const std::function<bool(const std::string&)>& heldElsewhere) {
        nameChooser chooser([&](const std::string& name) -> Result<bool> {
          if (heldElsewhere(name)) return true;
          auto path = platform::joinUnder(session->dest, name);
          if (!path) return fail(path.error());
          return entryExists(*path);
        });
        return session->announce(*requested, chooser);
      },
      session->claim);
  if (!finals) {
    d_.log.Printf("drop: no names into {}: {}", session->dest, finals.error().text());
    writeError(w, 500, finals.error().text());
    return;
  }

  std::string id;
  std::vector<std::pair<std::string, std::shared_ptr<dropSession>>> expired;  // given up after the lock
  {
    std::lock_guard lock(mu_);
    id = nextIdLocked('d');
    drops_[id] = session;
    MonoTime now = d_.clock.monoNow();
    for (auto it = drops_.begin(); it != drops_.end();) {
      if (now - it->second->created > kDropLifetime) {
        expired.emplace_back(it->first, std::move(it->second));
        it = drops_.erase(it);
      } else {
        ++it;
      }
    }
  }
  endDrops(expired);
  expired.clear();  // they give their names back
  saveDrops();
  d_.log.Printf("drop {}: {} item(s) into {}", id, requested->size(), session->dest);
  json::object o;
  o["id"] = id;
  o["dest"] = session->dest;
  json::array finalNames;
  for (auto& f : *finals) finalNames.emplace_back(f);
  o["names"] = std::move(finalNames);
  writeJSON(w, 200, o);
}

std::optional<userHelper::dropTarget> userHelper::requestedDropTarget(http::ResponseWriter& w, http::Request& r) {
  auto session = drop(r.pathValue("id"));
  if (!session) {
    writeError(w, 404, "unknown drop");
    return std::nullopt;
  }
  auto path = session->target(r.queryValue("path"));
  if (!path) {
    writeError(w, 400, path.error().text());
    return std::nullopt;
  }
  return dropTarget{std::move(session), std::move(*path), dropSession::topLevel(r.queryValue("path"))};
}

void userHelper::handleDropFile(http::ResponseWriter& w, http::Request& r) {
  auto requested = requestedDropTarget(w, r);
  if (!requested) return;
  if (r.header.has("Content-Range")) {
    dropPiece(w, r, *requested, r.header.get("Content-Range"));
    return;
  }
  const std::string& target = requested->path;
  auto claim = beginUpload(w, mu_, uploading_, target);
  if (!claim) return;
  std::string partial = partialPathFor(target);
  std::string id = r.pathValue("id");
  if (auto st = partials_.add({partial, target, id}); !st)
    d_.log.Printf("drop {}: could not record the partial file: {}", id, st.error().text());
  partialOnRecord onRecord(partials_, partial);
  auto file = partFile::create(partial);
  if (!file) {
    writeError(w, 500, file.error().text());
    return;
  }
  auto copied = copyBody(r, *file);
  Status closed = file->close();
  Status done = !copied ? Status(fail(copied.error())) : closed;
  if (!done) {
    removeFileQuietly(partial);
    writeError(w, 500, done.error().text());
    return;
  }
  if (!placeFile(w, *requested, partial, -1)) return;
  json::object o;
  o["bytes"] = *copied;
  writeJSON(w, 200, o);
}

bool userHelper::placeFile(http::ResponseWriter& w, const dropTarget& requested, const std::string& partial,
                           int64_t pieces) {
  const std::string& target = requested.path;
  bool ownTopLevel = false;
  if (requested.topLevel) {
    std::lock_guard lock(mu_);
    ownTopLevel = requested.session->landed.contains(target);
  }
  Status done;
  if (requested.topLevel && !ownTopLevel) {
    // A top-level item never replaces what is not this drop's own: a file the user saved under its
    // name meanwhile stays.
    done = renameNoReplace(partial, target);
    if (!done && isExistsError(done.error())) {
      removeFileQuietly(partial);
      std::string name = target.substr(parentOf(target).size() + 1);
      writeError(w, 409, goQuote(name) + " is already in the folder and was kept");
      return false;
    }
  } else {
    // Inside a dropped folder, or this drop's own top-level file sent again: the new one replaces it.
    removeFileQuietly(target);
    done = renameOver(partial, target);
  }
  if (!done) {
    removeFileQuietly(partial);
    writeError(w, 500, done.error().text());
    return false;
  }
  {
    std::lock_guard lock(mu_);
    ++requested.session->files;
    if (requested.topLevel) requested.session->landed.insert(target);
    if (pieces >= 0) requested.session->completed.insert_or_assign(target, pieces);
  }
  // Kept for a later helper when the file came in pieces, which the Mac may ask about: a drop of
  // many small whole files does not rewrite the record at every one.
  if (pieces >= 0) saveDrops();
  return true;
}

void userHelper::dropPiece(http::ResponseWriter& w, http::Request& r, const dropTarget& requested,
                           const std::string& header) {
  auto range = parseContentRange(header);
  if (!range) {
    writeError(w, 400, kBadContentRange);
    return;
  }
  const std::string& target = requested.path;
  auto claim = beginUpload(w, mu_, uploading_, target);
  if (!claim) return;
  std::string partial = partialPathFor(target);
  int64_t have = fileSizeOrZero(partial);
  if (have < 0) {
    writeError(w, 500, "the partial file " + partial + " is not a plain file");
    return;
  }
  switch (decidePiece(*range, have, r.contentLength)) {
    case pieceStep::offsetMismatch: {
      json::object o;
      o["error"] = kOffsetMismatch;
      o["have"] = have;
      writeJSON(w, 409, o);
      return;
    }
    case pieceStep::badLength:
      writeError(w, 400, kBodyNotTheRange);
      return;
    case pieceStep::write:
      break;
  }
  std::string id = r.pathValue("id");
  // On record for as long as the partial file exists, across cut pieces: the drop's finish, its
  // expiry or the next helper's start (once the drop is gone) removes it.
  if (auto st = partials_.add({partial, target, id, true}); !st)
    d_.log.Printf("drop {}: could not record the partial file: {}", id, st.error().text());
  auto file = partFile::openAt(partial, range->start);
  if (!file) {
    writeError(w, 500, file.error().text());
    return;
  }
  Error why;
  pieceBody body = copyPiece(r, *file, range->length(), why);
  if (body == pieceBody::shorter || body == pieceBody::longer) {
    // A whole body of another length than its range: the partial file as it was before the piece.
    Status back = file->truncate(range->start);
    (void)file->close();
    writeError(w, 400, back ? std::string(kBodyNotTheRange) : back.error().text());
    return;
  }
  Status closed = file->close();
  if (body == pieceBody::cut) {
    // The connection failed mid-piece: what arrived stays, and the Mac asks where to go on from.
    writeError(w, 500, why.text());
    return;
  }
  if (!closed) {
    writeError(w, 500, closed.error().text());
    return;
  }
  if (!range->last()) {
    json::object o;
    o["have"] = range->end + 1;
    writeJSON(w, 200, o);
    return;
  }
  bool placed = placeFile(w, requested, partial, range->total);
  (void)partials_.remove(partial);  // in place, or removed by placeFile
  if (!placed) return;
  json::object o;
  o["bytes"] = range->total;
  writeJSON(w, 200, o);
}

void userHelper::handleDropHave(http::ResponseWriter& w, http::Request& r) {
  auto requested = requestedDropTarget(w, r);
  if (!requested) return;
  std::string partial = partialPathFor(requested->path);
  auto there = entryExists(partial);
  if (!there) {
    writeError(w, 500, there.error().text());
    return;
  }
  int64_t have = 0;
  if (*there) {
    have = fileSizeOrZero(partial);
    if (have < 0) {
      writeError(w, 500, "the partial file " + partial + " is not a plain file");
      return;
    }
  } else {
    // Put in place already, the reply of the last piece lost on the way: the whole file is here.
    std::lock_guard lock(mu_);
    auto done = requested->session->completed.find(requested->path);
    if (done != requested->session->completed.end()) have = done->second;
  }
  json::object o;
  o["have"] = have;
  writeJSON(w, 200, o);
}

void userHelper::handleDropDir(http::ResponseWriter& w, http::Request& r) {
  auto requested = requestedDropTarget(w, r);
  if (!requested) return;
  if (Status made = makeFolders(requested->path, 0755); !made) {
    writeError(w, 400, made.error().text());
    return;
  }
  json::object o;
  o["ok"] = true;
  writeJSON(w, 200, o);
}

void userHelper::handleDropFinish(http::ResponseWriter& w, http::Request& r) {
  std::string id = r.pathValue("id");
  std::shared_ptr<dropSession> session;
  int64_t files = 0;
  {
    std::lock_guard lock(mu_);
    auto it = drops_.find(id);
    if (it != drops_.end()) {
      session = it->second;
      files = session->files;
      drops_.erase(it);
    }
  }
  if (!session) {
    writeError(w, 404, "unknown drop");
    return;
  }
  endDrops({{id, session}});
  saveDrops();
  d_.log.Printf("drop {}: done, {} file(s)", id, files);
  if (auto shown = platform::joinUnder(session->dest, session->first)) revealInExplorer(*shown);
  json::object o;
  o["ok"] = true;
  o["dest"] = session->dest;
  writeJSON(w, 200, o);
}

void userHelper::endDrops(const std::vector<std::pair<std::string, std::shared_ptr<dropSession>>>& ended) {
  for (const auto& [id, session] : ended)
    if (size_t n = partials_.removeDrop(id); n > 0) d_.log.Printf("drop {}: removed {} unfinished file(s)", id, n);
}

void userHelper::saveDrops() {
  if (d_.folder.empty()) return;
  std::lock_guard store(storeMu_);
  storedDrops all;
  {
    std::lock_guard lock(mu_);
    all.next = nextID_;
    for (const auto& [id, s] : drops_) {
      storedDrop d{id, s->dest, unixMillis(s->createdWall), s->first, s->files, s->names, {}, s->completed};
      d.landed.assign(s->landed.begin(), s->landed.end());
      all.drops.push_back(std::move(d));
    }
  }
  Status saved = makePrivateFolder(d_.folder);
  if (saved) saved = writePrivateFileAtomic(platform::joinPath(d_.folder, kDropStoreName), encodeDrops(all), flushToDisk::no);
  if (!saved) d_.log.Printf("drop: could not save the open drops: {}", saved.error().text());
}

Result<size_t> userHelper::restoreDrops() {
  if (d_.folder.empty()) return size_t{0};
  std::string path = platform::joinPath(d_.folder, kDropStoreName);
  if (!platform::fileExists(path)) return size_t{0};
  auto text = platform::readFile(path);
  if (!text) return fail(text.error());
  auto stored = decodeDrops(*text);
  if (!stored) return fail(Error::wrap("read " + path, stored.error()));
  TimePoint wall = d_.clock.wallNow();
  MonoTime mono = d_.clock.monoNow();
  size_t taken = 0;
  int64_t next = stored->next;
  for (auto& s : stored->drops) {
    next = std::max(next, idNumber(s.id));
    auto created = TimePoint(std::chrono::milliseconds(s.createdMs));
    auto age = std::chrono::duration_cast<Duration>(wall - created);
    if (age < Duration::zero()) age = Duration::zero();  // the wall clock was set back meanwhile
    if (age > kDropLifetime) continue;                   // expired while no helper ran
    auto session = std::make_shared<dropSession>();
    session->dest = s.dest;
    session->names = std::move(s.names);
    session->first = s.first;
    session->files = s.files;
    session->landed.insert(s.landed.begin(), s.landed.end());
    session->completed = std::move(s.completed);
    session->createdWall = created;
    session->created = mono - age;
    std::vector<std::string> finals;
    for (const auto& [requested, final] : session->names) finals.push_back(final);
    auto held = names_.reserve(
        session->dest, [&](const std::function<bool(const std::string&)>&) -> Result<std::vector<std::string>> { return finals; },
        session->claim);
    if (!held) continue;
    std::lock_guard lock(mu_);
    drops_[s.id] = std::move(session);
    ++taken;
  }
  {
    std::lock_guard lock(mu_);
    nextID_ = std::max(nextID_, next);
  }
  saveDrops();
  return taken;
}

partialRecord::sweepResult userHelper::removeLeftPartials() {
  return partials_.sweep([this](const partialEntry& e) { return e.ranged && drop(e.drop) != nullptr; });
}

}  // namespace ombrix::helper
