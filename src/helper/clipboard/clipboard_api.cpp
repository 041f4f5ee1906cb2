#include "helper/clipboard/clipboard_api.h"

#include "base/json.h"
#include "helper/clipboard/clipboard.h"
#include "base/base64.h"
#include "http/write_json.h"

namespace ombrix::helper {

bool conversionSlots::acquire(const Context& ctx) {
  // A cancelled request stops waiting at once.
  auto wake = ctx.onCancel([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return free_ > 0 || ctx.cancelled(); });
  if (free_ == 0) return false;
  free_--;
  return true;
}

void conversionSlots::release() {
  {
    std::lock_guard lock(mu_);
    free_++;
  }
  cv_.notify_one();
}

namespace {

// Holds a turn until the end of the scope.
struct turn {
  conversionSlots& slots;
  ~turn() { slots.release(); }
};

// A string member read in place (a missing member or null leaves `out` empty); false for another type.
bool stringMember(const json::object& o, std::string_view key, std::string_view& out) {
  const json::value* v = o.if_contains(key);
  if (!v || v->is_null()) return true;
  if (!v->is_string()) return false;
  out = v->get_string();
  return true;
}

}  // namespace

uint32_t parseSince(std::string_view text) {
  if (text.empty()) return 0;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + uint64_t(c - '0');
    if (v > UINT32_MAX) v = uint64_t(UINT32_MAX) + 1;  // stays above the limit without overflowing
  }
  return v > UINT32_MAX ? UINT32_MAX : uint32_t(v);
}

void clipboardApi::handleClipboardGet(http::ResponseWriter& w, http::Request& r) {
  const uint32_t since = parseSince(r.queryValue("since"));
  const uint32_t seq = cb_.sequenceNumber();
  // An unchanged clipboard costs one sequence read: nothing is opened or converted.
  if (since != 0 && since == seq) {
    w.writeHeader(204);
    return;
  }
  json::object reply;
  reply.emplace("seq", seq);
  if (since == 0) return writeJSON(w, 200, reply);

  clipboardContent content;
  if (!slots_.acquire(r.ctx)) {
    json::object failure;
    failure.emplace("error", kClipboardBusy);
    failure.emplace("seq", seq);
    return writeJSON(w, 503, failure);
  }
  turn hold{slots_};
  Status read = withClipboard(cb_, clock_, r.ctx, [&]() -> Status {
    auto got = readClipboard(cb_);
    if (!got) return fail(got.error());
    content = std::move(*got);
    return ok();
  });
  if (!read) {
    json::object failure;
    failure.emplace("error", read.error().text());
    failure.emplace("seq", seq);
    return writeJSON(w, 503, failure);
  }
  if (!content.type.empty()) reply.emplace("type", content.type);
  if (!content.text.empty()) reply.emplace("text", content.text);
  if (!content.png.empty()) reply.emplace("png", base64Encode(content.png));
  writeJSON(w, 200, reply);
}

void clipboardApi::handleClipboardSet(http::ResponseWriter& w, http::Request& r) {
  // The body is read only on this request's turn, so bodies wait unread rather than pile up.
  if (!slots_.acquire(r.ctx)) return writeError(w, 400, kClipboardBusy);
  turn hold{slots_};
  auto body = r.readBody(kMaxClipboardBodyBytes);
  if (!body) return writeError(w, 400, "invalid JSON");
  auto doc = json::parse(*body);
  body->clear();
  body->shrink_to_fit();
  if (!doc || !(doc->is_object() || doc->is_null())) return writeError(w, 400, "invalid JSON");
  // The text and the picture are read where the parsed document holds them, not copied.
  std::string type;
  std::string_view text, png;
  uint32_t seq = 0;
  if (doc->is_object()) {
    const auto& o = doc->get_object();
    if (!json::readUint32(o, "seq", seq) || !json::readString(o, "type", type) || !stringMember(o, "text", text) ||
        !stringMember(o, "png", png)) {
      return writeError(w, 400, "invalid JSON");
    }
  }

  Status written = ok();
  if (type == "png") {
    auto bytes = base64Decode(png);
    if (!bytes) return writeError(w, 400, bytes.error().text());
    *doc = nullptr;
    written = writeClipboardPNG(cb_, clock_, r.ctx, *bytes);
  } else if (type == "text") {
    written = writeClipboardText(cb_, clock_, r.ctx, text);
  } else {
    return writeError(w, 400, "type must be text or png");
  }
  if (!written) return writeError(w, 400, written.error().text());
  json::object reply;
  reply.emplace("seq", cb_.sequenceNumber());
  writeJSON(w, 200, reply);
}

Status clipboardApi::addRoutes(http::Router& router) {
  if (auto s = router.handle("GET /clipboard", [this](auto& w, auto& r) { handleClipboardGet(w, r); }); !s) return s;
  return router.handle("POST /clipboard", [this](auto& w, auto& r) { handleClipboardSet(w, r); });
}

}  // namespace ombrix::helper
