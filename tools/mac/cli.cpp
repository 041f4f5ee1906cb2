/*
 * Turns the program's arguments into one checked invocation, or into an error worded for the user.
 * parseCommandLine makes a single pass that separates options from operands, then resolves the box
 * address through parseBoxAddress, takes the first operand as the command and checks the remaining
 * words against shapeOf. The command functions index into those words without testing them again,
 * so a rule loosened here has to be matched there. Nothing in this code touches the network or the
 * disk.
 */
#include "cli.h"

#include <charconv>
#include <set>

namespace ombrix::mac {

// An IPv6 host is stored without brackets and gets them back here, because its own colons would
// otherwise run into the port: "fe80::1" with port 47800 gives "[fe80::1]:47800".
std::string boxAddress::hostHeader() const {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// Splits the text into host and port, then checks both in one place. With no port given, the
// default in boxAddress stays. The brackets of an IPv6 address are stripped, and hostHeader relies
// on that when it adds them.
Result<boxAddress> parseBoxAddress(const std::string& text) {
  boxAddress a;
  std::string host = text, port;
  if (!text.empty() && text.front() == '[') {  // [fe80::1]:47800
    const auto close = text.find(']');
    if (close == std::string::npos) return fail("bad box address " + text);
    host = text.substr(1, close - 1);
    const std::string rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return fail("bad box address " + text);
      port = rest.substr(1);
      if (port.empty()) return fail("bad port in box address " + text);
    }
  } else if (const auto colon = text.rfind(':'); colon != std::string::npos) {
    // The first and the last colon must be the same one. In "fe80::1" they stand at 4 and 5, so
    // the text is refused rather than read as a host "fe80:" with port 1.
    if (text.find(':') != colon) return fail("bad box address " + text + " (write IPv6 addresses in brackets)");
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (port.empty()) return fail("bad port in box address " + text);
  }
  if (host.empty()) return fail("bad box address \"" + text + "\"");
  if (!port.empty()) {
    unsigned v = 0;
    const auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), v);
    // The number must use up the whole text, so "80x" fails although from_chars reads 80 from it.
    // A value too large for unsigned comes back in ec, and 70000 fails the range test before the
    // cast could cut it down.
    if (ec != std::errc() || p != port.data() + port.size() || v == 0 || v > 65535)
      return fail("bad port in box address " + text);
    a.port = static_cast<uint16_t>(v);
  }
  a.host = host;
  return a;
}

namespace {

struct commandShape {
  size_t minWords, maxWords;  // SIZE_MAX: any number
};

// Knows the commands and how many operands each may have. The range for settings also admits one
// operand, which parseCommandLine refuses afterwards; clip is listed so that it counts as known,
// but its words are checked separately.
Result<commandShape> shapeOf(const invocation& inv) {
  const auto& c = inv.command;
  if (c == "status" || c == "info" || c == "outbox" || c == "diagnostics" || c == "updates" || c == "help")
    return commandShape{0, 0};
  if (c == "drop") return commandShape{1, SIZE_MAX};
  if (c == "fetch") return commandShape{1, 2};
  if (c == "open" || c == "pair") return commandShape{1, 1};
  if (c == "settings") return commandShape{0, 2};
  if (c == "clip") return commandShape{1, 2};
  return fail("unknown command \"" + c + "\"");
}

}  // namespace

Result<invocation> parseCommandLine(const std::vector<std::string>& args, const std::optional<std::string>& envBox) {
  invocation inv;
  // An empty environment value counts as unset and leaves the default box in force, whereas an
  // empty --box value reaches parseBoxAddress and fails.
  std::optional<std::string> box = envBox && !envBox->empty() ? envBox : std::nullopt;
  bool operandsOnly = false;
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    // Takes the next argument whatever it looks like and moves i past it, so a value that begins
    // with a dash is not read as an option.
    auto value = [&](const std::string& name) -> Result<std::string> {
      if (i + 1 >= args.size()) return fail(name + " needs a value");
      return args[++i];
    };
    if (operandsOnly || a.empty() || a[0] != '-' || a == "-") {
      rest.push_back(a);
      continue;
    }
    if (a == "--") {
      operandsOnly = true;
    } else if (a == "--box") {
      auto v = value(a);
      if (!v) return fail(v.error());
      box = *v;
    } else if (a.rfind("--box=", 0) == 0) {
      box = a.substr(6);
    } else if (a == "--out") {
      auto v = value(a);
      if (!v) return fail(v.error());
      inv.out = *v;
    } else if (a == "--png") {
      auto v = value(a);
      if (!v) return fail(v.error());
      inv.png = *v;
    } else if (a == "--stall") {
      auto v = value(a);
      if (!v) return fail(v.error());
      int n = 0;
      const auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
      if (ec != std::errc() || p != v->data() + v->size() || n < 1 || n > 86400)
        return fail("--stall takes a number of seconds from 1 to 86400");
      inv.stallSeconds = n;
    } else if (a == "--force") {
      inv.force = true;
    } else if (a == "--ranged") {
      inv.ranged = true;
    } else if (a == "--whole") {
      inv.whole = true;
    } else if (a == "-h" || a == "--help") {
      // Put in front of whatever was collected, so "drop a -h" becomes the command help, whose
      // words are then cleared.
      rest.insert(rest.begin(), "help");
    } else {
      return fail("unknown option " + a);
    }
  }
  // The address is resolved before the command is looked at, so a bad one is reported even when
  // help was asked for.
  auto addr = parseBoxAddress(box.value_or(kDefaultBox));
  if (!addr) return fail(addr.error());
  inv.box = *addr;
  if (rest.empty()) {
    inv.command = "help";
    return inv;
  }
  inv.command = rest.front();
  inv.words.assign(rest.begin() + 1, rest.end());
  if (inv.command == "help") {
    inv.words.clear();
    return inv;
  }
  auto shape = shapeOf(inv);
  if (!shape) return fail(shape.error());
  const size_t n = inv.words.size();
  // Options belong to one command each.
  if (!inv.out.empty() && !(inv.command == "clip" && n >= 1 && inv.words[0] == "get"))
    return fail("--out is for clip get");
  if (!inv.png.empty() && !(inv.command == "clip" && n >= 1 && inv.words[0] == "set"))
    return fail("--png is for clip set");
  if (inv.force && inv.command != "updates") return fail("--force is for updates");
  if (inv.ranged && inv.command != "drop") return fail("--ranged is for drop");
  if (inv.whole && inv.command != "drop") return fail("--whole is for drop");
  if (inv.whole && inv.ranged) return fail("drop takes --ranged or --whole, not both");
  if (inv.command == "clip") {
    if (n == 0 || (inv.words[0] != "get" && inv.words[0] != "set")) return fail("clip needs get or set");
    if (inv.words[0] == "get" && n != 1) return fail("clip get takes no text (write it to a file with --out FILE)");
    // Both sides being equal means both sources or neither: a text with --png gives n = 2 and true
    // on both sides, a bare "clip set" gives n = 1 and false on both. Without --png only n = 2
    // passes, which runClipSet needs to read words[1].
    if (inv.words[0] == "set" && (n == 2) == !inv.png.empty())
      return fail("clip set needs a text or --png FILE, not both");
    return inv;
  }
  if (n < shape->minWords) return fail(inv.command + ": missing operand");
  if (n > shape->maxWords) return fail(inv.command + ": too many operands");
  if (inv.command == "settings" && n == 1) return fail("settings needs a KEY and a VALUE, or nothing");
  if (inv.command == "pair") {
    const auto& pin = inv.words[0];
    // The PIN stays a string, so leading zeros survive: "0042" is sent as it was typed.
    if (pin.size() != 4 || pin.find_first_not_of("0123456789") != std::string::npos)
      return fail("the PIN is the four digits the box shows");
  }
  return inv;
}

// The numbers in this text are written out by hand. The default address, the 90 seconds and the 64
// MiB have to be kept in step with kDefaultBox, stallSeconds and kDropPiece.
std::string usageText() {
  return R"(usage: ombrix-mac [--box ADDRESS[:PORT]] [--stall SECONDS] COMMAND [ARGUMENTS]

The box's address is 10.77.0.1:47800 unless --box or the environment variable OMBRIX_BOX names another.
A box that sends nothing for 90 seconds (or --stall SECONDS) is given up on.

  status                      the box's load, memory, disk and temperature
  info                        what the box is: versions, addresses, streamer, sharing, settings
  drop [--ranged|--whole] PATH...
                              copy files and folders onto the box (the folder in front, or the Desktop);
                              a file larger than 64 MiB goes in pieces of 64 MiB, going on after a cut,
                              where the box takes pieces; --ranged sends every file in pieces, --whole
                              every file in one
  outbox                      what the box sent to the Mac ("Send to > Mac")
  fetch ID [DIR]              download every file of an outbox item into DIR (default: here);
                              a cut download resumes where it stopped when run again
  clip get [--out FILE]       the box's clipboard: text to standard output, or text or picture to FILE
  clip set TEXT | --png FILE  put a text or a PNG picture on the box's clipboard
  open URL                    open a web or mail link on the box
  pair PIN                    pair this Mac with the box's streamer (the PIN the box shows)
  settings [KEY VALUE]        the box's settings, or change one (unplugged_sleep_minutes 30)
  diagnostics                 the box's diagnostics report
  updates [--force]           available updates (--force asks the network again)
  help                        this text
)";
}

}  // namespace ombrix::mac
