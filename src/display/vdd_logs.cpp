#include "display/vdd_logs.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/path.h"
#include "platform/files.h"

namespace ombrix::display {

namespace fs = std::filesystem;

namespace {

struct logFile {
  fs::path path;
  fs::file_time_type modified;  // the earliest time when it cannot be read
};

bool endsWith(const fs::path& p, std::string_view suffix) {
  return std::string_view(platform::fromPath(p.filename())).ends_with(suffix);
}

// The entries of dir, sorted by name; empty when it cannot be listed.
std::vector<fs::path> listSorted(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  // A path that is not a folder sets ec at once and gives an empty list, which lets
  // readVddLogTails call this for every top entry, plain files included. An error midway keeps the
  // entries found so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
  std::sort(out.begin(), out.end());
  return out;
}

// The last lines of a file (at most kVddLogTailBytes of it); none when it cannot be read.
std::optional<std::vector<std::string>> tailLines(const fs::path& p) {
  std::error_code ec;
  if (fs::is_directory(p, ec)) return std::nullopt;
  // Opened close-on-exec (not inheritable on Windows), as every file of the agent is.
  auto tail = platform::readTail(platform::fromPath(p), kVddLogTailBytes);
  if (!tail) return std::nullopt;
  bool cut = tail->cut;
  const std::string& text = tail->text;

  std::vector<std::string> pieces;
  size_t at = 0;
  for (;;) {
    size_t nl = text.find('\n', at);
    pieces.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  // A tail that starts inside a line does not show that line's end alone.
  if (cut && !pieces.empty()) pieces.erase(pieces.begin());
  if (pieces.size() > kVddLogLines) pieces.erase(pieces.begin(), pieces.end() - kVddLogLines);
  return pieces;
}

}  // namespace

std::string readVddLogTails(const std::string& folder) {
  fs::path root = platform::toPath(folder);
  std::vector<logFile> files;
  auto add = [&](const fs::path& p) {
    std::error_code ec;
    auto t = fs::last_write_time(p, ec);
    files.push_back({p, ec ? fs::file_time_type::min() : t});
  };
  auto top = listSorted(root);
  for (std::string_view ext : {".log", ".txt"})
    for (const auto& p : top)
      if (endsWith(p, ext)) add(p);
  for (std::string_view ext : {".log", ".txt"})
    for (const auto& dir : top)
      for (const auto& p : listSorted(dir))
        if (endsWith(p, ext)) add(p);

  std::string out;
  if (files.empty()) return "no log files in " + folder + "\n";
  std::sort(files.begin(), files.end(), [](const logFile& a, const logFile& b) { return a.modified > b.modified; });
  for (size_t i = 0; i < files.size() && i < kVddLogFiles; ++i) {
    auto lines = tailLines(files[i].path);
    if (!lines) continue;
    out += "===== " + platform::fromPath(files[i].path) + "\n";
    for (size_t j = 0; j < lines->size(); ++j) {
      if (j > 0) out += "\n";
      out += (*lines)[j];
    }
    out += "\n";
  }
  return out;
}

}  // namespace ombrix::display
