/*
 * Carries out one parsed command against the box. runCommand creates a single boxClient and passes
 * it to the function for the command, so that all requests of a command go through the same client
 * in order. Replies generally pass through expectOk, which turns a status outside 2xx into an
 * error, and then through jsonOf when their content matters. The two transfers, drop and fetch,
 * share progressOut for their display and are built to go on after a cut: drop asks the box how
 * much it holds, while fetch looks at the partial files on the Mac. Both tell the box that they
 * are finished only after every file has gone through.
 */
#include "commands.h"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>

#include "base/base64.h"
#include "box_client.h"
#include "progress.h"
#include "system.h"
#include "transfer.h"

namespace ombrix::mac {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

constexpr size_t kPngCap = 48u << 20;  // base64 of it stays inside the box's 64 MiB clipboard body
constexpr size_t kReadPiece = 1u << 20;

clockTime now() { return std::chrono::steady_clock::now(); }

// The box's failure in its own words: the "error" member of a JSON reply, else the status and body.
Error boxError(int status, const std::string& reason, const std::string& body) {
  boost::system::error_code ec;
  const json::value v = json::parse(body, ec);
  if (!ec && v.is_object())
    if (const auto* e = v.as_object().if_contains("error"); e && e->is_string()) return Error(std::string(e->as_string()));
  // Takes the first line, at most 200 characters of it. Without a line break find returns npos,
  // the largest size_t, so min picks 200.
  std::string text = body.substr(0, std::min(body.find('\n'), size_t{200}));
  return Error(fmt::format("the box answered {} {}{}", status, reason, text.empty() ? "" : ": " + text));
}

// A transport failure passes through unchanged, so callers need a single test for both kinds of
// failure. Any 2xx counts as success, including a 204 without a body, which runClipGet depends on.
Result<reply> expectOk(Result<reply> r) {
  if (!r) return r;
  if (r->status < 200 || r->status > 299) return fail(boxError(r->status, r->reason, r->body));
  return r;
}

// The result may be any kind of JSON value, not necessarily an object, so callers test is_object
// or go through member before they look inside.
Result<json::value> jsonOf(const reply& r) {
  boost::system::error_code ec;
  json::value v = json::parse(r.body, ec);
  if (ec) return fail("the box's reply is not JSON: " + ec.message());
  return v;
}

// Writes the value over several lines, two spaces per level, by calling itself for each member.
// Empty objects and arrays fall to the last branch and come out on one line. Keys go through
// serialize so that quotes and control characters are escaped. No line break follows the value;
// callers add it.
void printJSON(std::ostream& os, const json::value& v, int indent = 0) {
  const std::string pad(static_cast<size_t>(indent) * 2, ' ');
  const std::string inner(static_cast<size_t>(indent + 1) * 2, ' ');
  if (v.is_object() && !v.as_object().empty()) {
    os << "{\n";
    size_t i = 0;
    for (const auto& [k, m] : v.as_object()) {
      os << inner << json::serialize(json::string(k)) << ": ";
      printJSON(os, m, indent + 1);
      os << (++i < v.as_object().size() ? ",\n" : "\n");
    }
    os << pad << "}";
  } else if (v.is_array() && !v.as_array().empty()) {
    os << "[\n";
    size_t i = 0;
    for (const auto& m : v.as_array()) {
      os << inner;
      printJSON(os, m, indent + 1);
      os << (++i < v.as_array().size() ? ",\n" : "\n");
    }
    os << pad << "]";
  } else {
    os << json::serialize(v);
  }
}

Status showJSON(Result<reply> r) {
  auto got = expectOk(std::move(r));
  if (!got) return fail(got.error());
  auto v = jsonOf(*got);
  if (!v) return fail(v.error());
  printJSON(std::cout, *v);
  std::cout << "\n";
  return ok();
}

// Gives "" for a value that is not an object, for a missing key and for a member that is not a
// string, so callers cannot tell these from an empty text.
std::string member(const json::value& v, const char* key) {
  if (!v.is_object()) return "";
  const auto* m = v.as_object().if_contains(key);
  return m && m->is_string() ? std::string(m->as_string()) : "";
}

// Progress on standard output: redrawn on a terminal, plain lines otherwise.
struct progressOut {
  progressMeter meter;
  bool terminal;
  progressOut(uint64_t total, uint64_t already, bool term) : meter(total, already, now(), term), terminal(term) {}
  // Counts the bytes at once but prints only when the meter's tick hands back a line, so it can be
  // called for every small piece.
  void moved(uint64_t n) {
    meter.add(n);
    if (auto line = meter.tick(now())) {
      std::fputs(line->c_str(), stdout);
      std::fflush(stdout);
    }
  }
  // A line of its own (a file done, a resume) that the redrawn line must not run into.
  void say(const std::string& text) {
    // Returns to the start of the line and erases it, so that no remains of the longer progress
    // line show behind the text.
    if (terminal && meter.done() > 0) std::fputs("\r\x1b[K", stdout);
    std::fputs((text + "\n").c_str(), stdout);
    std::fflush(stdout);
  }
  void end() {
    std::fputs(meter.end(now()).c_str(), stdout);
    std::fflush(stdout);
  }
};

Result<std::string> readFile(const fs::path& p, size_t cap) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return fail("open " + p.string() + ": " + std::strerror(errno));
  std::string data;
  std::vector<char> buf(1 << 16);
  // The last read usually comes up short and fails the stream although it brought data, hence the
  // test of gcount. A file of 100000 bytes takes one read of 65536, one of 34464 and a third of 0
  // that ends the loop. The cap is tested after each append, so at most one buffer more than the
  // cap is held.
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
    data.append(buf.data(), static_cast<size_t>(in.gcount()));
    if (data.size() > cap) return fail(p.string() + " is larger than " + formatBytes(cap));
  }
  if (in.bad()) return fail("read " + p.string() + ": " + std::strerror(errno));
  return data;
}

// Writes beside the target and renames over it, so a failed write leaves an existing file as it
// was. The inner block closes the stream before the rename. After a failure the .tmp file may
// remain; the next write to the same path truncates it.
Status writeFile(const fs::path& p, const std::string& data) {
  fs::path tmp = p;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out || !out.write(data.data(), static_cast<std::streamsize>(data.size())) || !out.flush())
      return fail("write " + tmp.string() + ": " + std::strerror(errno));
  }
  std::error_code ec;
  fs::rename(tmp, p, ec);
  if (ec) return fail("rename " + tmp.string() + ": " + ec.message());
  return ok();
}

// --- drop

// Sends one file whole in one PUT.
Status sendWhole(boxClient& c, const std::string& id, const dropFile& f, progressOut& p) {
  const std::string target = "/v1/user/drop/" + queryEscape(id) + "/file?path=" + queryEscape(f.path);
  auto r = expectOk(c.upload("PUT", target, f.local, 0, f.size, {}, [&](uint64_t n) { p.moved(n); }));
  if (!r) return fail(r.error());
  auto v = jsonOf(*r);
  if (!v) return fail(v.error());
  // A 2xx status alone is not enough: the reply must also state the number of bytes taken, and it
  // must equal the planned size. to_number reports a negative or fractional number through ec,
  // which counts as a mismatch.
  const auto* bytes = v->is_object() ? v->as_object().if_contains("bytes") : nullptr;
  boost::system::error_code ec;
  const uint64_t took = bytes && bytes->is_number() ? bytes->to_number<uint64_t>(ec) : 0;
  if (!bytes || !bytes->is_number() || ec || took != f.size)
    return fail(fmt::format("the box took {} of {} bytes", bytes ? json::serialize(*bytes) : "?", f.size));
  return ok();
}

// Both the size of a piece and the size above which runDrop splits a file by default. A file of
// 150 MiB goes as pieces of 64, 64 and 22 MiB.
constexpr uint64_t kDropPiece = 64u << 20;

// The eighth cut in a row without a gain ends the transfer. The seven before it are followed by
// pauses of 1, 2, 3, 4, 5, 5 and 5 seconds, 25 in all, not counting the time the requests take.
constexpr int kCutsWithoutProgress = 8;
constexpr int kCutsInAll = 40;
constexpr int kLongestPause = 5;  // seconds

// Sends one file in pieces, each a PUT with Content-Range, so that a cut costs at most the pieces
// under way. Where to start the box says (a GET of the same path, at the start and after a cut); then
// each piece goes while the box still writes the one before, one connection carrying them in order,
// so that the cable never idles between pieces. A box that has no pieces (it answers the GET 405)
// gets the file whole.
Status sendRanged(boxClient& c, const std::string& id, const dropFile& f, progressOut& p) {
  // An empty file has no first and last byte to name in a Content-Range, so it cannot go as a
  // piece.
  if (f.size == 0) return sendWhole(c, id, f, p);
  const std::string target = "/v1/user/drop/" + queryEscape(id) + "/file?path=" + queryEscape(f.path);
  int cuts = 0;              // cuts in a row that brought nothing to the box
  int cutsInAll = 0;         // and in all, so that a box that keeps losing what it took is given up on
  uint64_t counted = 0;      // bytes of this file in the progress count
  bool resuming = false;     // the last run of pieces was cut: say where it goes on
  // What the box last reported to hold, from a GET or from the reply to a piece. It is empty until
  // the first answer, which therefore counts as progress.
  std::optional<uint64_t> lastHave;
  // A cable plugged back, or a helper started anew, takes a moment.
  auto cut = [&](const Error& e) -> Status {
    if (++cuts >= kCutsWithoutProgress || ++cutsInAll >= kCutsInAll) return fail(e);
    resuming = true;
    std::this_thread::sleep_for(std::chrono::seconds(std::min(cuts, kLongestPause)));
    return ok();
  };
  // Each turn starts from what the box says. The queue of unanswered pieces and the sending
  // position live inside the turn, so nothing assumed before a cut is carried over it.
  for (;;) {
    auto probe = c.call("GET", target);
    if (!probe) {
      if (auto s = cut(probe.error()); !s) return s;
      continue;
    }
    if (probe->status == 405) return sendWhole(c, id, f, p);
    if (probe->status != 200) {
      Error e = boxError(probe->status, probe->reason, probe->body);
      // Only a reply that decidePieceReply judges worth repeating leads to another try, and it
      // uses up the same allowance as a lost connection.
      if (decidePieceReply(probe->status, probe->body) != pieceReply::again) return fail(e);
      if (auto s = cut(e); !s) return s;
      continue;
    }
    auto have = parseHave(probe->body, f.size);
    if (!have) return fail(have.error());
    // Only growth clears the row of cuts. If the box held 64 MiB before and holds 64 MiB or less
    // now, the count keeps rising towards its limit.
    if (!lastHave || *have > *lastHave) cuts = 0;
    lastHave = *have;
    // The count follows what the box has: a piece cut short is taken back out.
    if (*have < counted) p.meter.rewind(counted - *have);
    // Bytes the box held before this run enter the count here. With 100 MiB counted and 64 MiB
    // held, the line above takes 36 MiB out; with nothing counted and 64 MiB held, this one adds
    // 64 MiB.
    if (*have > counted) p.moved(*have - counted);
    counted = *have;
    if (resuming && *have < f.size)
      p.say(fmt::format("{}: going on from {} of {}", f.path, formatBytes(*have), formatBytes(f.size)));
    resuming = false;
    if (*have == f.size) return ok();

    // A run of pieces from there; one is sent ahead of the reply to the one before.
    std::deque<piece> unanswered;
    // The next byte to send. It runs ahead of lastHave by the pieces still in unanswered, at most
    // two.
    uint64_t at = *have;
    Error broke;
    // For 150 MiB from the start: pieces 1 and 2 are sent, reply 1 is read, piece 3 is sent,
    // replies 2 and 3 are read. When nextPiece has nothing left, at least one piece is still
    // unanswered, because the reply to the last one returns from the function; front() below
    // relies on this.
    for (;;) {
      const auto next = nextPiece(at, f.size, kDropPiece);
      if (next) {
        // Piece bounds are inclusive, hence the + 1: bytes 0 to 67108863 make 67108864. The
        // callback raises counted along with the meter, so that the next GET can correct both by
        // the same difference.
        auto sent = c.sendUpload("PUT", target, f.local, next->first, next->last - next->first + 1,
                                 {{"Content-Range", next->contentRange(f.size)}}, [&](uint64_t n) {
                                   counted += n;
                                   p.moved(n);
                                 });
        if (!sent) {
          broke = sent.error();
          break;
        }
        unanswered.push_back(*next);
        at = next->last + 1;
        // Goes back to send a second piece before any reply is read. With two on their way, the
        // oldest reply has to be read first.
        if (unanswered.size() < 2) continue;
      }
      auto r = c.readUploadReply();
      if (!r) {
        broke = r.error();
        break;
      }
      const pieceReply use = decidePieceReply(r->status, r->body);
      if (use != pieceReply::go) {
        c.hangUp();  // the pieces sent after it were sent for nothing
        if (use == pieceReply::failed) return fail(boxError(r->status, r->reason, r->body));
        broke = boxError(r->status, r->reason, r->body);
        break;
      }
      const auto held = heldAfterPiece(r->body, f.size);
      // Replies come in the order of sending, so this one belongs to the oldest piece and must
      // name the byte right after it: 67108864 for a first piece that starts at 0. Any other
      // number means that the two sides disagree on the position, so the connection is dropped and
      // the box is asked again.
      if (!held || *held != unanswered.front().last + 1) {
        c.hangUp();
        broke = Error("the box's reply to a piece does not follow it: " + r->body.substr(0, 200));
        break;
      }
      unanswered.pop_front();
      // An answered piece is progress and clears the row of cuts, but not cutsInAll, which bounds
      // the whole file.
      cuts = 0;
      lastHave = *held;
      if (*held == f.size) return ok();
    }
    // Every break above ends here: a pause, then a new GET, or the last error if the allowance is
    // used up.
    if (auto s = cut(broke); !s) return s;
  }
}

// The order of requests is fixed: the POST that yields the id, the folders, the files, then
// finish. The local paths are planned first, so a mistake in them fails before the box hears of
// the drop. An error on the way returns without sending finish.
Status runDrop(boxClient& c, const invocation& inv) {
  auto plan = planDrop(inv.words);
  if (!plan) return fail(plan.error());
  json::object begin;
  begin["names"] = json::array(plan->names.begin(), plan->names.end());
  auto r = expectOk(c.call("POST", "/v1/user/drop", json::serialize(begin)));
  if (!r) return fail(r.error());
  auto v = jsonOf(*r);
  if (!v) return fail(v.error());
  const std::string id = member(*v, "id"), dest = member(*v, "dest");
  if (id.empty()) return fail("the box's drop reply has no id");
  for (const auto& d : plan->dirs) {
    auto m = expectOk(c.call("POST", "/v1/user/drop/" + queryEscape(id) + "/dir?path=" + queryEscape(d)));
    if (!m) return fail(d + ": " + m.error().text());
  }
  progressOut p(plan->total, 0, stdoutIsTerminal());
  for (const auto& f : plan->files) {
    // A file of one piece or less goes whole by default: a cut costs no more, and the box keeps no
    // record of it.
    const bool pieces = inv.ranged || (!inv.whole && f.size > kDropPiece);
    if (auto s = pieces ? sendRanged(c, id, f, p) : sendWhole(c, id, f, p); !s) {
      // Moves off the redrawn progress line, so that the error message does not land on top of it.
      if (p.meter.done() > 0 && p.terminal) std::fputs("\n", stdout);
      return fail(f.path + ": " + s.error().text());
    }
    if (!p.terminal) p.say("sent " + f.path + " (" + formatBytes(f.size) + ")");
  }
  p.end();
  auto fin = expectOk(c.call("POST", "/v1/user/drop/" + queryEscape(id) + "/finish"));
  if (!fin) return fail(fin.error());
  std::cout << fmt::format("dropped {} file(s), {}, into {}\n", plan->files.size(), formatBytes(plan->total), dest);
  return ok();
}

// --- outbox and fetch

Result<std::vector<outboxEntry>> listOutbox(boxClient& c) {
  auto r = expectOk(c.call("GET", "/v1/user/outbox"));
  if (!r) return fail(r.error());
  return parseOutbox(r->body);
}

Status runOutbox(boxClient& c) {
  auto items = listOutbox(c);
  if (!items) return fail(items.error());
  if (items->empty()) std::cout << "nothing waiting in the outbox\n";
  for (const auto& e : *items) {
    std::cout << fmt::format("{}  {}  {} file(s), {}\n", e.id, e.created, e.files.size(), formatBytes(e.total));
    for (const auto& d : e.dirs) std::cout << fmt::format("    {}/\n", d);
    for (const auto& f : e.files) std::cout << fmt::format("    {}  {}\n", f.path, formatBytes(f.size));
  }
  return ok();
}

// Looks at the path itself without following a symbolic link, so a link, a folder or a missing
// file all give no size.
std::optional<uint64_t> sizeOf(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::symlink_status(p, ec);
  if (ec || !fs::is_regular_file(st)) return std::nullopt;
  const auto n = fs::file_size(p, ec);
  if (ec) return std::nullopt;
  return n;
}

// Reads what is left of a failed download's body (capped) for the box's words.
Error downloadError(boxClient& c, const downloadHead& h) {
  std::string body;
  std::vector<char> buf(64 << 10);
  // Stops once 1 MiB is reached, which may leave part of the body unread. The connection can then
  // carry no further request, so this suits only callers that give up afterwards, as fetchFile
  // does.
  while (body.size() < (1u << 20)) {
    auto n = c.readBody(buf.data(), buf.size());
    if (!n || *n == 0) break;
    body.append(buf.data(), *n);
  }
  return boxError(h.status, h.reason, body);
}

// Downloads into a partial file and renames it to target once the body has ended. A second small
// file keeps the Last-Modified date of those bytes. When the connection breaks, both stay on disk,
// and runFetch works out the offset for the next run from them.
Status fetchFile(boxClient& c, const std::string& id, const outboxFile& f, const fs::path& target, uint64_t offset,
                 progressOut& p) {
  const fs::path part = partialName(target), dated = partialDateName(target);
  const std::string url = "/v1/user/outbox/" + queryEscape(id) + "/file?path=" + queryEscape(f.path);
  std::vector<char> buf(kReadPiece);
  for (;;) {
    headerList extra;
    // Range asks for the rest, and If-Range ties that to the stored date: if the file on the box
    // has changed since, the server answers with the whole file instead of a tail that would not
    // fit the bytes already here. Without a date there is no such check, so the resume fails.
    if (offset > 0) {
      auto since = readFile(dated, 256);
      if (!since || since->empty()) return fail("read " + dated.string() + ": " + (since ? "empty" : since.error().text()));
      extra.emplace_back("Range", fmt::format("bytes={}-", offset));
      extra.emplace_back("If-Range", *since);
    }
    auto h = c.openDownload(url, extra);
    if (!h) return fail(h.error());
    // The offset that was asked for, the status and Content-Range together decide whether the body
    // is appended, replaces the partial file, or is not file content at all.
    const replyUse use = decideReplyUse(offset, h->status, h->header("Content-Range"));
    if (use == replyUse::failed) return fail(downloadError(c, *h));
    if (use == replyUse::complete || use == replyUse::startOver) {
      while (true) {  // the 416's short body, so the connection can carry the next request
        auto n = c.readBody(buf.data(), buf.size());
        if (!n) return fail(n.error());
        if (*n == 0) break;
      }
      if (use == replyUse::startOver) {
        p.say(f.path + ": the box's file got shorter; fetching it anew");
        // The meter was started with these bytes as already present. They will be fetched again,
        // so they are taken out to keep them from counting twice.
        p.meter.takeBack(offset);
        offset = 0;
        continue;
      }
      break;  // the partial file is whole
    }
    if (use == replyUse::restart && offset > 0) {
      p.say(f.path + ": the box sends the whole file again");
      p.meter.takeBack(offset);
      offset = 0;
    } else if (offset > 0) {
      p.say(fmt::format("{}: resuming at {}", f.path, formatBytes(offset)));
    }
    // A date left from earlier bytes must not vouch for new ones, so it is removed first. If the
    // reply has no Last-Modified, no date file remains, and runFetch reports that to
    // decideFetchStart on the next run.
    if (use == replyUse::restart) {
      // The date of the bytes about to be written, for a resume after a cut.
      std::error_code gone;
      fs::remove(dated, gone);
      if (const auto lm = h->header("Last-Modified"); !lm.empty())
        if (auto s = writeFile(dated, lm); !s) return fail(s.error());
    }
    std::ofstream out;
    // Turns off the stream's own buffer, since the data already comes in pieces of up to 1 MiB.
    // This stands before open because setting it on an open file may have no effect.
    out.rdbuf()->pubsetbuf(nullptr, 0);
    out.open(part, std::ios::binary | (use == replyUse::append ? std::ios::app : std::ios::trunc));
    if (!out) return fail("open " + part.string() + ": " + std::strerror(errno));
    while (true) {
      auto n = c.readBody(buf.data(), buf.size());
      if (!n) return fail(n.error());
      if (*n == 0) break;
      if (!out.write(buf.data(), static_cast<std::streamsize>(*n)))
        return fail("write " + part.string() + ": " + std::strerror(errno));
      p.moved(*n);
    }
    // Closed by hand so that an error at this point is still seen; the destructor would swallow
    // it, and the rename below would go ahead.
    out.close();
    if (!out) return fail("write " + part.string() + ": " + std::strerror(errno));
    break;
  }
  // The target name appears only now, with the body read to its end. The date file goes last, as
  // it is of use only while a partial file exists.
  std::error_code ec;
  fs::rename(part, target, ec);
  if (ec) return fail("rename " + part.string() + ": " + ec.message());
  fs::remove(dated, ec);
  return ok();
}

// Looks the item up in a fresh listing, turns its paths into local ones and decides for each file
// whether to skip, resume or begin. The three lists item->files, targets and starts share one
// index.
Status runFetch(boxClient& c, const invocation& inv) {
  const std::string id = inv.words[0];
  const fs::path dir = inv.words.size() > 1 ? fs::path(inv.words[1]) : fs::path(".");
  auto items = listOutbox(c);
  if (!items) return fail(items.error());
  const outboxEntry* item = nullptr;
  for (const auto& e : *items)
    if (e.id == id) item = &e;
  if (!item) return fail("the box's outbox has no item " + id);
  // Every path is checked before anything is written.
  std::vector<fs::path> targets;
  for (const auto& f : item->files) {
    auto t = localTarget(dir, f.path);
    if (!t) return fail(t.error());
    targets.push_back(*t);
  }
  std::error_code ec;
  for (const auto& d : item->dirs) {
    auto t = localTarget(dir, d);
    if (!t) return fail(t.error());
    fs::create_directories(*t, ec);
    if (ec) return fail("make " + t->string() + ": " + ec.message());
  }
  std::vector<fetchStart> starts;
  uint64_t total = 0, already = 0;
  for (size_t i = 0; i < item->files.size(); i++) {
    // Compares the finished file, the partial file and the expected size, and passes on whether a
    // date file with content exists, without which fetchFile cannot resume.
    const auto s = decideFetchStart(sizeOf(targets[i]), sizeOf(partialName(targets[i])), item->files[i].size,
                                    sizeOf(partialDateName(targets[i])).value_or(0) > 0);
    starts.push_back(s);
    total += item->files[i].size;
    // A skipped file counts in full and a resumed one up to its offset: 10 MiB already here and 4
    // MiB of another 10 MiB make 14 of 20 MiB at the start.
    already += s.skip ? item->files[i].size : s.offset;
  }
  progressOut p(total, already, stdoutIsTerminal());
  size_t fetched = 0;
  for (size_t i = 0; i < item->files.size(); i++) {
    const auto& f = item->files[i];
    if (starts[i].skip) {
      p.say(f.path + ": already here");
      continue;
    }
    // Makes the folders above the file too, as the item's own list of folders need not name them.
    fs::create_directories(targets[i].parent_path(), ec);
    if (ec) return fail("make " + targets[i].parent_path().string() + ": " + ec.message());
    if (auto s = fetchFile(c, id, f, targets[i], starts[i].offset, p); !s) {
      if (p.terminal) std::fputs("\n", stdout);
      return fail(f.path + ": " + s.error().text());
    }
    fetched++;
    if (!p.terminal) p.say("fetched " + f.path);
  }
  p.end();
  // Reached only when each file was fetched or already here. After a failure the box is not told,
  // and a later run can pick up the partial files.
  auto done = expectOk(c.call("POST", "/v1/user/outbox/" + queryEscape(id) + "/done"));
  if (!done) return fail(done.error());
  std::cout << fmt::format("fetched {} file(s) of {}, {}, into {}\n", fetched, id, formatBytes(total), dir.string());
  return ok();
}

// --- clipboard

Status runClipGet(boxClient& c, const invocation& inv) {
  // "since" 0 answers only the number; any other number but the current one brings the content.
  auto r = expectOk(c.call("GET", "/v1/user/clipboard?since=4294967295"));
  // A 204 means that the number asked about is the current one, so a second, different number
  // brings the content. Only if the clipboard moved on to exactly that number in between can both
  // answers be 204.
  if (r && r->status == 204) r = expectOk(c.call("GET", "/v1/user/clipboard?since=1"));
  if (!r) return fail(r.error());
  if (r->status == 204) return fail("the box's clipboard changed while it was read; try again");
  auto v = jsonOf(*r);
  if (!v) return fail(v.error());
  const std::string type = member(*v, "type");
  std::string data;
  if (type == "text") {
    data = member(*v, "text");
  } else if (type == "png") {
    auto png = base64Decode(member(*v, "png"));
    if (!png) return fail("the box's picture: " + png.error().text());
    data = std::move(*png);
    // Keeps raw picture bytes off a terminal; with standard output sent to a file or a pipe they
    // are written as they are.
    if (inv.out.empty() && stdoutIsTerminal())
      return fail("the box's clipboard holds a picture; write it to a file with --out FILE");
  } else if (type.empty()) {
    // An empty clipboard is not a failure. The note goes to standard error, so that a pipe
    // receives nothing.
    std::cerr << "the box's clipboard holds nothing to share\n";
    return ok();
  } else {
    return fail("the box's clipboard holds an unknown type " + type);
  }
  if (!inv.out.empty()) return writeFile(inv.out, data);
  std::fwrite(data.data(), 1, data.size(), stdout);
  // The added line break is for the terminal only; redirected output keeps the exact bytes of the
  // clipboard.
  if (type == "text" && stdoutIsTerminal() && !data.empty() && data.back() != '\n') std::fputs("\n", stdout);
  return ok();
}

Status runClipSet(boxClient& c, const invocation& inv) {
  json::object body;
  if (!inv.png.empty()) {
    auto png = readFile(inv.png, kPngCap);
    if (!png) return fail(png.error());
    body["type"] = "png";
    body["png"] = base64Encode(*png);
  } else {
    body["type"] = "text";
    body["text"] = inv.words[1];
  }
  auto r = expectOk(c.call("POST", "/v1/user/clipboard", json::serialize(body)));
  if (!r) return fail(r.error());
  return ok();
}

// --- the rest

Status runPair(boxClient& c, const invocation& inv) {
  json::object body{{"pin", inv.words[0]}, {"name", machineName()}};
  auto r = expectOk(c.call("POST", "/v1/pair", json::serialize(body)));
  if (!r) return fail(r.error());
  auto v = jsonOf(*r);
  if (!v) return fail(v.error());
  // The request can succeed while the pairing does not: a 2xx reply carries the verdict in
  // "paired", so a missing or non-boolean member is an error of its own.
  const auto* paired = v->is_object() ? v->as_object().if_contains("paired") : nullptr;
  if (!paired || !paired->is_bool()) return fail("the box's pairing reply has no verdict");
  if (!paired->as_bool()) return fail("the streamer did not pair with this Mac (is the PIN the one it shows?)");
  std::cout << "paired\n";
  return ok();
}

Status runSettings(boxClient& c, const invocation& inv) {
  if (inv.words.empty()) {
    auto r = expectOk(c.call("GET", "/v1/info"));
    if (!r) return fail(r.error());
    auto v = jsonOf(*r);
    if (!v) return fail(v.error());
    const auto* s = v->is_object() ? v->as_object().if_contains("settings") : nullptr;
    if (!s) return fail("the box's information has no settings");
    printJSON(std::cout, *s);
    std::cout << "\n";
    return ok();
  }
  // A value that reads as JSON (a number, true, false) goes as that, anything else as a text.
  boost::system::error_code ec;
  json::value value = json::parse(inv.words[1], ec);
  // 30 goes as a number and true as a boolean, while a bare word fails to parse and goes as text.
  // Objects and arrays are sent as the text that was typed. To send digits as text, the value
  // itself has to include JSON quotes.
  if (ec || value.is_object() || value.is_array()) value = json::string(inv.words[1]);
  json::object body;
  body[inv.words[0]] = value;
  return showJSON(c.call("POST", "/v1/settings", json::serialize(body)));
}

Status runText(boxClient& c, const std::string& target) {
  auto r = expectOk(c.call("GET", target));
  if (!r) return fail(r.error());
  std::fwrite(r->body.data(), 1, r->body.size(), stdout);
  return ok();
}

}  // namespace

// Expects an invocation that has passed parseCommandLine: the branches read words[0] and words[1]
// without testing the count.
Status runCommand(const invocation& inv) {
  boxClient c(inv.box, std::chrono::seconds(inv.stallSeconds));
  const auto& cmd = inv.command;
  if (cmd == "help") {
    std::cout << usageText();
    return ok();
  }
  if (cmd == "status") return showJSON(c.call("GET", "/v1/status"));
  if (cmd == "info") return showJSON(c.call("GET", "/v1/info"));
  if (cmd == "drop") return runDrop(c, inv);
  if (cmd == "outbox") return runOutbox(c);
  if (cmd == "fetch") return runFetch(c, inv);
  if (cmd == "clip") return inv.words[0] == "get" ? runClipGet(c, inv) : runClipSet(c, inv);
  if (cmd == "open") {
    auto r = expectOk(c.call("POST", "/v1/user/open-url", json::serialize(json::object{{"url", inv.words[0]}})));
    if (!r) return fail(r.error());
    return ok();
  }
  if (cmd == "pair") return runPair(c, inv);
  if (cmd == "settings") return runSettings(c, inv);
  if (cmd == "diagnostics") return runText(c, "/v1/diagnostics");
  if (cmd == "updates") return showJSON(c.call("GET", inv.force ? "/v1/updates?force=1" : "/v1/updates"));
  return fail("unknown command \"" + cmd + "\"");
}

}  // namespace ombrix::mac
