/*
 * Builds the router for the host's control API; the handlers read and change the shared host
 * context. Request bodies are parsed first, values are checked next, and only then is the client
 * store changed or a video test run. Failures are answered as JSON with an error text, except for
 * the log route, which answers in plain text. The handlers hold the context by reference, so it
 * must outlive the returned handler.
 */
#include "control_api.h"

#include <charconv>

#include "base/format.h"
#include "base/json.h"
#include "http/router.h"
#include "http/write_json.h"
#include "video_test.h"

namespace ombrix::host {

namespace {

constexpr size_t kBodyLimit = 4096;

// Accepts exactly four ASCII digits: "0042" passes, while "42" and "12a4" do not.
bool fourDigits(std::string_view pin) {
  if (pin.size() != 4) return false;
  for (char c : pin)
    if (c < '0' || c > '9') return false;
  return true;
}

// A query parameter as a whole number within [min, max]; the fallback when absent.
Result<int> intParam(const http::Request& r, std::string_view name, int fallback, int min, int max) {
  std::string text = r.queryValue(name);
  if (text.empty()) return fallback;
  int v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first character that is not part of the number, so "30x" yields 30
  // with the end before the "x"; comparing the end with the end of the text refuses it. A number
  // too large for int is refused through ec.
  if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max)
    return fail(std::string(name) + " must be a number from " + std::to_string(min) + " to " + std::to_string(max));
  return v;
}

Result<json::object> readObject(http::Request& r) {
  auto body = r.readBody(kBodyLimit);
  if (!body) return fail(body.error());
  return json::parseObject(*body);
}

// Logs the reason and answers with it, so each refused pairing leaves a line in the log.
void pinFailure(hostContext& h, http::ResponseWriter& w, int status, const std::string& why) {
  h.log.Printf("pair: refused: {}", why);
  json::object o;
  o["paired"] = false;
  o["error"] = why;
  writeJSON(w, status, o);
}

}  // namespace

http::Handler controlAPI(hostContext& h) {
  http::Router router;
  auto add = [&](const char* pattern, http::Handler handler) {
    // A pattern the router refuses is logged and skipped; the other routes are still added.
    if (auto st = router.handle(pattern, std::move(handler)); !st) h.log.Printf("host: route {}: {}", pattern, st.error().text());
  };

  add("GET /health", [&h](http::ResponseWriter& w, http::Request&) {
    json::object o;
    o["paired_clients"] = static_cast<int64_t>(h.clients.count());
    o["version"] = h.version;
    o["uptime_seconds"] = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - h.started).count();
    writeJSON(w, 200, o);
  });

  add("POST /pin", [&h](http::ResponseWriter& w, http::Request& r) {
    std::string pin, ip;
    auto obj = readObject(r);
    if (!obj || !json::readString(*obj, "pin", pin) || !json::readString(*obj, "ip", ip))
      return pinFailure(h, w, 400, "invalid JSON");
    if (!fourDigits(pin)) return pinFailure(h, w, 400, "pin must be 4 digits");
    if (ip.empty()) return pinFailure(h, w, 400, "ip is required");
    // The client is saved before success is logged or answered. When the save fails, the store has
    // already restored its old list, so the 500 matches what is kept.
    if (auto st = h.clients.pair(ip); !st) return pinFailure(h, w, 500, "save clients: " + st.error().text());
    h.log.Printf("pair: paired client {}", ip);
    json::object o;
    o["paired"] = true;
    writeJSON(w, 200, o);
  });

  add("POST /unpair", [&h](http::ResponseWriter& w, http::Request& r) {
    std::string name;
    auto obj = readObject(r);
    if (!obj || !json::readString(*obj, "name", name)) {
      json::object o;
      o["removed"] = 0;
      o["error"] = "invalid JSON";
      return writeJSON(w, 400, o);
    }
    auto removed = h.clients.unpair(name);
    json::object o;
    if (!removed) {
      o["removed"] = 0;
      o["error"] = "save clients: " + removed.error().text();
      return writeJSON(w, 500, o);
    }
    // The empty name means all clients, so the log says so instead of quoting an empty name.
    if (name.empty())
      h.log.Printf("pair: removed all clients ({})", *removed);
    else
      h.log.Printf("pair: removed {} client(s) named {}", *removed, goQuote(name));
    o["removed"] = *removed;
    writeJSON(w, 200, o);
  });

  add("GET /log", [&h](http::ResponseWriter& w, http::Request& r) {
    // Zero is allowed and gives an empty reply, because tail returns nothing for it.
    auto lines = intParam(r, "lines", 200, 0, 100000);
    // Set before either reply is written, since headers must come before the status and the body.
    w.header().set("Content-Type", "text/plain; charset=utf-8");
    if (!lines) {
      w.writeHeader(400);
      (void)w.write(lines.error().text() + "\n");
      return;
    }
    (void)w.write(h.log.tail(static_cast<size_t>(*lines)));
  });

  add("GET /video-test", [&h](http::ResponseWriter& w, http::Request& r) {
    auto frames = intParam(r, "frames", 30, 1, 600);
    auto width = intParam(r, "width", 1280, 16, 3840);
    auto height = intParam(r, "height", 720, 16, 2160);
    // Checks in the order frames, width, height and reports only the first bad one. The values are
    // dereferenced below only after all three have passed.
    for (auto* p : {&frames, &width, &height})
      if (!*p) {
        json::object o;
        o["ok"] = false;
        o["error"] = p->error().text();
        return writeJSON(w, 400, o);
      }
    // Tries the lock without waiting, so a second caller gets 409 at once instead of queueing. The
    // lock is released on every way out of the handler.
    std::unique_lock running(h.videoTest, std::try_to_lock);
    if (!running.owns_lock()) {
      json::object o;
      o["ok"] = false;
      o["error"] = "a video test is already running";
      return writeJSON(w, 409, o);
    }
    // Clearing the lowest bit rounds odd sizes down to even ones: 1281 becomes 1280. The minimum
    // of 16 is even, so the result never falls below it.
    auto report = runVideoTest(r.ctx, *frames, *width & ~1, *height & ~1);
    if (!report) {
      // No reply is written here, as nobody is left to read it.
      h.log.Printf("host: video test stopped: the caller has gone");
      return;
    }
    const videoReport& rep = *report;
    h.log.Printf("host: video test of {} frames at {}x{}: {:.1f} fps", rep.frames, rep.width, rep.height, rep.fps);
    json::object o;
    o["ok"] = true;
    o["frames"] = rep.frames;
    o["width"] = rep.width;
    o["height"] = rep.height;
    o["milliseconds"] = rep.milliseconds;
    o["fps"] = rep.fps;
    o["checksum"] = rep.checksum;
    writeJSON(w, 200, o);
  });

  return router.handler();
}

}  // namespace ombrix::host
