// Arbitrary drop requests through the naming rules: whatever the Mac names and whatever path it sends,
// the path a drop writes to stays inside the destination folder and names no device.
// Input: lines; "+name" is an entry the folder already holds, the last line is the path, every other
// line a requested top-level name.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/strings.h"
#include "helper/drop/drop_session.h"
#include "helper/drop/names.h"
#include "helper/drop/simple_fold.h"

using namespace ombrix;
using namespace ombrix::helper;

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

std::string upperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

// Written apart from the code under test: what Windows would open as a device.
bool namesDevice(std::string_view element) {
  std::string base = upperAscii(element.substr(0, element.find('.')));
  while (!base.empty() && (base.back() == ' ' || base.back() == '.')) base.pop_back();
  for (const char* d : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (base == d) return true;
  if (base.size() < 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0)) return false;
  std::string tail = base.substr(3);
  return (tail.size() == 1 && tail[0] >= '1' && tail[0] <= '9') || tail == "\xc2\xb9" || tail == "\xc2\xb2" ||
         tail == "\xc2\xb3";
}

void checkElement(std::string_view e) {
  check(!e.empty() && e != "." && e != "..");
  check(e.back() != '.' && e.back() != ' ');
  check(!namesDevice(e));
  check(nameLength(e, kNameUnit) <= kNameLimit);
  for (size_t i = 0; i < e.size();) {
    Rune r = decodeRune(e, i);
    check(r.len > 1 || r.cp != kRuneError);  // valid UTF-8 throughout
    check(r.cp >= 0x20);
    check(std::u32string_view(U"<>:\"/\\|?*").find(r.cp) == std::u32string_view::npos);
    i += r.len;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> lines = splitString(std::string_view(reinterpret_cast<const char*>(data), size), '\n');
  std::string path = lines.back();
  lines.pop_back();
  std::vector<std::string> existing, requested;
  for (auto& l : lines) {
    if (!l.empty() && l[0] == '+') existing.push_back(l.substr(1));
    else requested.push_back(l);
  }

  dropSession s;
  s.dest = std::string("dest");
  nameChooser chooser([&](const std::string& n) {
    for (const auto& e : existing)
      if (equalFoldUnicode(e, n)) return true;
    return false;
  });
  auto announced = s.announce(requested, chooser);
  if (!announced) return 0;  // a folder that holds every number of a name
  const std::vector<std::string>& finals = *announced;
  check(finals.size() == requested.size());
  std::set<std::string> folded;
  for (const auto& f : finals) {
    checkElement(f);
    check(folded.insert(foldCase(f)).second);  // no two items share a name
    for (const auto& e : existing) check(!equalFoldUnicode(e, f));
  }

  std::vector<std::string> paths = requested;
  paths.push_back(path);
  for (const auto& p : paths) {
    auto t = s.target(p);
    if (!t) continue;
    const std::string prefix = s.dest + kPathSeparator;
    check(t->compare(0, prefix.size(), prefix) == 0);
    std::vector<std::string> elements = splitString(std::string_view(*t).substr(prefix.size()), kPathSeparator);
    check(folded.contains(foldCase(elements.front())));
    for (const auto& e : elements) checkElement(e);
  }
  return 0;
}
