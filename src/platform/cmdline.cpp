/*
 * Converts between argument lists and Windows command lines. Quoting and splitting mirror each
 * other: a backslash is special only in a run that ends at a quote, so both sides count the run
 * before deciding what it means.
 */
#include "platform/cmdline.h"

namespace ombrix::platform {

std::string quoteWindowsArg(std::string_view arg) {
  // Without the quotes an empty argument would vanish between the separating blanks.
  if (arg.empty()) return "\"\"";
  bool needsBackslash = false;
  bool hasSpace = false;
  for (char c : arg) {
    if (c == '"' || c == '\\') needsBackslash = true;
    if (c == ' ' || c == '\t') hasSpace = true;
  }
  if (!needsBackslash && !hasSpace) return std::string(arg);
  std::string out;
  out.reserve(arg.size() + 4);
  if (!needsBackslash) {
    out += '"';
    out += arg;
    out += '"';
    return out;
  }
  if (hasSpace) out += '"';
  // Length of the backslash run just before the current character.
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      slashes++;
    } else {
      // The run has already been copied, so adding slashes + 1 both doubles it and escapes the
      // quote: a\"b becomes a\\\"b.
      if (c == '"') {
        // Backslashes before a quote are doubled, and the quote itself escaped.
        out.append(slashes + 1, '\\');
      }
      slashes = 0;
    }
    out += c;
  }
  if (hasSpace) {
    // Trailing backslashes would otherwise escape the closing quote.
    out.append(slashes, '\\');
    out += '"';
  }
  return out;
}

std::string joinWindowsCommandLine(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    // A quoted argument is never empty, so out is empty only before the first one.
    if (!out.empty()) out += ' ';
    out += quoteWindowsArg(a);
  }
  return out;
}

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> splitWindowsCommandLine(std::string_view line) {
  std::vector<std::string> args;
  size_t i = 0;
  size_t n = line.size();
  if (n == 0) return args;

  // The program name.
  {
    std::string prog;
    if (i < n && line[i] == '"') {
      i++;
      while (i < n && line[i] != '"') prog += line[i++];
      if (i < n) i++;  // the closing quote
    } else {
      while (i < n && !isBlank(line[i])) prog += line[i++];
    }
    args.push_back(std::move(prog));
  }

  for (;;) {
    while (i < n && isBlank(line[i])) i++;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n) {
      char c = line[i];
      if (c == '\\') {
        size_t slashes = 0;
        while (i < n && line[i] == '\\') {
          slashes++;
          i++;
        }
        if (i < n && line[i] == '"') {
          // Three backslashes and a quote give one backslash and a literal quote; two give one
          // backslash and leave the quote to toggle quoting.
          arg.append(slashes / 2, '\\');
          if (slashes % 2 == 1) {
            arg += '"';
            i++;
          }
          // An even count leaves the quote to be read as a quote below.
        } else {
          arg.append(slashes, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        i++;
        continue;
      }
      if (isBlank(c) && !quoted) break;
      arg += c;
      i++;
    }
    // Pushed even when empty, so that "" survives as an argument. An unclosed quote runs to the
    // end of the line.
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace ombrix::platform
