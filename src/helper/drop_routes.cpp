// The file drop: POST /drop, PUT /drop/{id}/file, POST /drop/{id}/dir, POST /drop/{id}/finish.
#include <chrono>
#include <filesystem>
#include <memory>

#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"
#include "helper/entry_exists.h"
#include "helper/fs_path.h"
#include "helper/helper.h"
#include "helper/part_file.h"
#include "helper/private_files.h"
#include "helper/request_list.h"
#include "helper/shell_texts.h"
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
  // Takes the mutex itself, and std::mutex is not recursive, so a claim must not be destroyed by a
  // thread that still holds it.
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
    // A read of 0 bytes marks the end of the body. With full reads, a body of 600 KiB arrives as
    // 256, 256 and 88 KiB, then 0.
    auto n = r.body->read(buf.get(), kCopyBuffer);
    if (!n) return fail(n.error());
    if (*n == 0) return total;
    if (auto st = out.write(std::string_view(buf.get(), *n)); !st) return fail(st.error());
    total += static_cast<int64_t>(*n);
  }
}

}  // namespace

// Hands out a shared pointer, so a handler keeps its session alive even if a finish or an expiry
// erases the map entry meanwhile.
std::shared_ptr<dropSession> userHelper::drop(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = drops_.find(id);
  return it == drops_.end() ? nullptr : it->second;
}

// Runs a script on the foreground window to learn its folder, and settles for the desktop when
// there is no window, the script fails or its answer is unusable. It is called without mu_ held,
// so a slow lookup does not hold up the other handlers.
std::string userHelper::dropFolder(const Context& parent) {
  std::string fallback = d_.shell.knownDesktop().value_or(fallbackDesktopFolder());
  auto window = d_.shell.foregroundWindow();
  if (!window) return fallback;
  auto [ctx, cancel] = withTimeout(parent, kFolderLookupLimit);
  ScopedCancel guard(cancel);
  auto run = d_.shell.powershell(ctx, folderOfWindowScript(*window));
  if (!run.status) return fallback;
  std::string folder(trimSpace(run.output));
  // The output counts only as the absolute path of a folder; blank output or a relative name gives
  // the fallback.
  if (folder.empty() || !fsPath(folder).is_absolute() || !d_.shell.isFolder(folder)) return fallback;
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
  std::vector<std::shared_ptr<dropSession>> expired;  // given up after the lock: they give their names back
  {
    std::lock_guard lock(mu_);
    id = nextIdLocked('d');
    drops_[id] = session;
    MonoTime now = d_.clock.monoNow();
    for (auto it = drops_.begin(); it != drops_.end();) {
      if (now - it->second->created > kDropLifetime) {
        expired.push_back(std::move(it->second));
        it = drops_.erase(it);
      } else {
        ++it;
      }
    }
  }
  expired.clear();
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
  const std::string& target = requested->path;
  {
    // Two bodies written into one partial file at once would mix; the second waits for no one.
    std::lock_guard lock(mu_);
    if (!uploading_.insert(target).second) {
      writeError(w, 409, "an upload to this path is already running");
      return;
    }
  }
  uploadClaim claim(mu_, uploading_, target);
  if (auto st = makeFolders(parentOf(target), 0755); !st) {
    writeError(w, 500, st.error().text());
    return;
  }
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
  bool ownTopLevel = false;
  if (done && requested->topLevel) {
    std::lock_guard lock(mu_);
    ownTopLevel = requested->session->landed.contains(target);
  }
  if (done && requested->topLevel && !ownTopLevel) {
    // A top-level item never replaces what is not this drop's own: a file the user saved under its
    // name meanwhile stays.
    done = renameNoReplace(partial, target);
    if (!done && isExistsError(done.error())) {
      removeFileQuietly(partial);
      std::string name = target.substr(parentOf(target).size() + 1);
      writeError(w, 409, goQuote(name) + " is already in the folder and was kept");
      return;
    }
  } else if (done) {
    // Inside a dropped folder, or this drop's own top-level file sent again: the new one replaces it.
    removeFileQuietly(target);
    done = renameOver(partial, target);
  }
  if (!done) {
    removeFileQuietly(partial);
    writeError(w, 500, done.error().text());
    return;
  }
  {
    std::lock_guard lock(mu_);
    ++requested->session->files;
    if (requested->topLevel) requested->session->landed.insert(target);
  }
  json::object o;
  o["bytes"] = *copied;
  writeJSON(w, 200, o);
}

// Lets the sender create folders that hold no files; an upload makes its own parent folders.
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
  d_.log.Printf("drop {}: done, {} file(s)", id, files);
  if (auto shown = platform::joinUnder(session->dest, session->first)) revealInExplorer(*shown);
  json::object o;
  o["ok"] = true;
  o["dest"] = session->dest;
  writeJSON(w, 200, o);
}

}  // namespace ombrix::helper
