// The command line of ombrix-mac: which box, which command, and the command's own words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace ombrix::mac {

inline constexpr const char* kDefaultBox = "10.77.0.1:47800";

// Where the Box API listens. `hostHeader` is what the box expects in Host: its address and port.
struct boxAddress {
  std::string host;
  uint16_t port = 47800;
  std::string hostHeader() const;
};

// "10.77.0.1", "10.77.0.1:47800", "box.local:8000"; a bad port or an empty host fails.
Result<boxAddress> parseBoxAddress(const std::string& text);

struct invocation {
  boxAddress box;
  std::string command;             // "status", "drop", ... ("help" when none was given)
  std::vector<std::string> words;  // the command's operands, options taken out
  std::string out;                 // clip get --out FILE
  std::string png;                 // clip set --png FILE
  bool force = false;              // updates --force
  bool ranged = false;             // drop --ranged: every file in pieces (by default only those above one piece)
  bool whole = false;              // drop --whole: every file in one PUT
  int stallSeconds = 90;           // --stall: a box silent this long has gone (pairing waits up to 60 s)
};

// Usage mistakes fail with a message meant to be followed by the usage text (exit code 2).
// `envBox` is OMBRIX_BOX when set; --box wins over it.
Result<invocation> parseCommandLine(const std::vector<std::string>& args, const std::optional<std::string>& envBox);

std::string usageText();

}  // namespace ombrix::mac
