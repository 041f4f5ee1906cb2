// Names that arrive from the Mac, made safe for the box's file system, and names that never
// overwrite what a folder already holds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace ombrix::helper {

// One path element that Windows accepts as an ordinary file name: no control characters, none of
// < > : " / \ | ? *, no trailing dots or spaces, never empty, never a device name (those get "_" in
// front). Malformed UTF-8 bytes become U+FFFD.
std::string cleanName(std::string_view requested);

// Whether Windows would take the name for a device: the part before the first dot, with trailing
// spaces dropped, is CON, PRN, AUX, NUL, CONIN$, CONOUT$, or COM/LPT followed by 1 to 9 or by a
// superscript one, two or three, in any letter case.
bool isReservedDeviceName(std::string_view name);

// "archive.tar.gz" -> {"archive.tar", ".gz"}; the extension starts at the last dot after the last
// slash or backslash, and is empty without one.
struct stemAndExtension {
  std::string_view stem;
  std::string_view extension;
};
stemAndExtension splitExtension(std::string_view name);
// "report (2).pdf"
std::string numberedName(std::string_view name, uint64_t n);

// Chooses final names for one batch: a name is taken when the batch already chose it (letter case
// ignored, Unicode simple folding) or when existsInFolder says the folder holds it. A taken name
// becomes "stem (n)ext" with the first free n from 2 on.
class nameChooser {
 public:
  using existsFunc = std::function<bool(const std::string& name)>;
  explicit nameChooser(existsFunc existsInFolder) : exists_(std::move(existsInFolder)) {}

  std::string choose(const std::string& cleaned);

 private:
  bool taken(const std::string& candidate) const;

  existsFunc exists_;
  std::unordered_set<std::string> chosen_;               // folded
  std::unordered_map<std::string, uint64_t> nextTry_;    // folded name -> the n to try first
};

}  // namespace ombrix::helper
