#include "helper/clipboard_api.h"

#include "base/json.h"
#include "helper/clipboard.h"
#include "base/base64.h"
#include "http/write_json.h"

namespace ombrix::helper {

uint32_t parseSince(std::string_view text) {
  if (text.empty()) return 0;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + uint64_t(c - '0');
    // The loop goes on after the limit so that a later non-digit still gives 0: "99999999999x" is
    // 0, "99999999999" is UINT32_MAX.
    if (v > UINT32_MAX) v = uint64_t(UINT32_MAX) + 1;  // stays above the limit without overflowing
  }
  return v > UINT32_MAX ? UINT32_MAX : uint32_t(v);
}

void clipboardApi::handleClipboardGet(http::ResponseWriter& w, http::Request& r) {
  const uint32_t since = parseSince(r.queryValue("since"));
  // Read before the content: if the clipboard changes in between, the reply carries the older
  // number and the next poll fetches again.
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
  // The action just copies the content out; base64 and the reply wait until the clipboard is
  // closed again, so other programs are not held up by them.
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
  // Empty parts are left out: an empty text gives a type without "text", and a clipboard with no
  // supported format gives the number alone.
  if (!content.type.empty()) reply.emplace("type", content.type);
  if (!content.text.empty()) reply.emplace("text", content.text);
  if (!content.png.empty()) reply.emplace("png", base64Encode(content.png));
  writeJSON(w, 200, reply);
}

void clipboardApi::handleClipboardSet(http::ResponseWriter& w, http::Request& r) {
  auto body = r.readBody(kMaxClipboardBodyBytes);
  if (!body) return writeError(w, 400, "invalid JSON");
  auto doc = json::parse(*body);
  // A JSON null passes here as an object without fields and is then refused by the type check
  // below.
  if (!doc || !(doc->is_object() || doc->is_null())) return writeError(w, 400, "invalid JSON");
  std::string type, text, png;
  uint32_t seq = 0;
  if (doc->is_object()) {
    const auto& o = doc->get_object();
    if (!json::readUint32(o, "seq", seq) || !json::readString(o, "type", type) || !json::readString(o, "text", text) ||
        !json::readString(o, "png", png)) {
      return writeError(w, 400, "invalid JSON");
    }
  }
  // The raw body can be 64 MiB, so its memory is given back before the picture is decoded and
  // converted; clear() alone would keep the capacity.
  body->clear();
  body->shrink_to_fit();

  Status written = ok();
  if (type == "png") {
    auto bytes = base64Decode(png);
    if (!bytes) return writeError(w, 400, bytes.error().text());
    png.clear();
    png.shrink_to_fit();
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

// The handlers capture this, so the object must outlive the router's use of them.
Status clipboardApi::addRoutes(http::Router& router) {
  if (auto s = router.handle("GET /clipboard", [this](auto& w, auto& r) { handleClipboardGet(w, r); }); !s) return s;
  return router.handle("POST /clipboard", [this](auto& w, auto& r) { handleClipboardSet(w, r); });
}

}  // namespace ombrix::helper
