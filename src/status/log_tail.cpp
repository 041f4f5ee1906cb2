#include "status/log_tail.h"

#include <array>
#include <cstring>
#include <deque>

#include "base/strings.h"
#include "platform/file.h"

namespace ombrix::status {

// GCC 12 sees an out-of-bounds or overlapping copy in the std::string code inlined here; there is none.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
std::string redact(std::string_view line) {
  std::string lower = toLower(line);
  // The one capital outside ASCII whose lower case is an ASCII letter of these words: İ (U+0130) -> i.
  for (size_t at = lower.find("\xC4\xB0"); at != std::string::npos; at = lower.find("\xC4\xB0", at))
    lower.replace(at, 2, "i");
  static constexpr std::array<std::string_view, 4> kWords = {"password", "pass =", "sunshine_pass", "creds"};
  for (auto word : kWords)
    if (lower.find(word) != std::string::npos) return std::string(kHiddenLine);
  return std::string(line);
}
#pragma GCC diagnostic pop

bool lineScanner::next(std::string& line) {
  if (stopped_) return false;
  for (;;) {
    if (end_ > start_ || atEnd_) {
      std::string_view pending(buf_.data() + start_, end_ - start_);
      auto lf = pending.find('\n');
      if (lf != std::string_view::npos || (atEnd_ && !pending.empty())) {
        size_t len = lf == std::string_view::npos ? pending.size() : lf;
        std::string_view got = pending.substr(0, len);
        if (!got.empty() && got.back() == '\r') got.remove_suffix(1);
        line.assign(got);
        start_ += lf == std::string_view::npos ? len : len + 1;
        return true;
      }
      if (atEnd_) {
        stopped_ = true;
        return false;
      }
    }
    // Room for more: move the unfinished line to the front, or grow while it fits under the cap.
    if (start_ > 0 && (end_ == buf_.size() || start_ > buf_.size() / 2)) {
      std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    if (end_ == buf_.size()) {
      if (buf_.size() >= kMaxLogLine) {
        stopped_ = true;
        return false;
      }
      buf_.resize(buf_.empty() ? kLineBufferStart : std::min(buf_.size() * 2, kMaxLogLine));
    }
    auto n = read_(std::span<char>(buf_.data() + end_, buf_.size() - end_));
    if (!n || *n == 0) {
      atEnd_ = true;
      continue;
    }
    end_ += *n;
  }
}

void appendTail(std::string& report, std::string_view title, const std::string& path, size_t keep) {
  report += "\n===== ";
  report += title;
  report += " (";
  report += path;
  report += ") =====\n";
  auto file = platform::openFile::open(path, platform::openFile::access::read);
  if (!file) {
    report += "(not available: " + file.error().text() + ")\n";
    return;
  }
  // A larger file is read from its last window on. The window's first line is dropped unless the byte
  // before the window ends a line: the rest of a cut line ("word: hunter2") would escape redact.
  bool partialFirst = false;
  if (auto size = file->size(); size && *size > kLogTailWindow) {
    if (auto st = file->seekTo(*size - kLogTailWindow - 1); !st) {
      report += "(not available: " + st.error().text() + ")\n";
      return;
    }
    partialFirst = true;
  }
  lineScanner lines([&file](std::span<char> into) { return file->readSome(into); });
  std::deque<std::string> last;
  std::string line;
  if (partialFirst && !lines.next(line)) return;  // from the byte before the window to its first line feed
  while (lines.next(line)) {
    if (keep == 0) continue;
    if (last.size() == keep) {
      // Reuse the oldest line's storage for the newest.
      std::string oldest = std::move(last.front());
      last.pop_front();
      oldest.swap(line);
      last.push_back(std::move(oldest));
    } else {
      last.push_back(line);
    }
  }
  for (const auto& kept : last) {
    report += redact(kept);
    report += '\n';
  }
}

}  // namespace ombrix::status
