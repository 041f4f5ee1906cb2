// Names that arrive from the Mac, made safe for the box's file system, and names that never
// overwrite what a folder already holds.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.h"

namespace ombrix::helper {

// How the file system measures a name: Windows in UTF-16 units, Linux in bytes.
enum class nameUnit { bytes, utf16 };
#ifdef _WIN32
inline constexpr nameUnit kNameUnit = nameUnit::utf16;
#else
inline constexpr nameUnit kNameUnit = nameUnit::bytes;
#endif
// The longest name of one path element both systems take.
inline constexpr size_t kNameLimit = 255;

// The length of a UTF-8 name in the unit (malformed bytes count as U+FFFD, one UTF-16 unit).
size_t nameLength(std::string_view name, nameUnit unit);
// The name cut to at most limit units at a character boundary, its extension kept when that leaves
// room for some of the stem; a name that fits is returned as it is.
std::string capName(std::string_view name, size_t limit, nameUnit unit = kNameUnit);

// One path element that Windows accepts as an ordinary file name: no control characters, none of
// < > : " / \ | ? *, no trailing dots or spaces, never empty, never a device name (those get "_" in
// front), at most kNameLimit units long (cut at a character boundary, the extension kept). Malformed
// UTF-8 bytes become U+FFFD.
std::string cleanName(std::string_view requested, nameUnit unit = kNameUnit);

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
// "report (2).pdf", the stem cut so that the whole stays within kNameLimit units.
std::string numberedName(std::string_view name, uint64_t n, nameUnit unit = kNameUnit);

// How many numbered names one name tries before its drop is refused.
inline constexpr uint64_t kNumberedTries = 10000;

// Chooses final names for one batch: a name is taken when the batch already chose it (letter case
// ignored, Unicode simple folding) or when existsInFolder says the folder holds it. A taken name
// becomes "stem (n)ext" with the first free n from 2 on, trying at most kNumberedTries numbers. A
// name whose presence cannot be told fails the choice with the reason: it is neither taken nor free.
class nameChooser {
 public:
  using existsFunc = std::function<Result<bool>(const std::string& name)>;
  explicit nameChooser(existsFunc existsInFolder) : exists_(std::move(existsInFolder)) {}

  Result<std::string> choose(const std::string& cleaned);

 private:
  Result<bool> taken(const std::string& candidate) const;

  existsFunc exists_;
  std::unordered_set<std::string> chosen_;               // folded
  std::unordered_map<std::string, uint64_t> nextTry_;    // folded name -> the n to try first
};

// The final top-level names of the drops that are open, per destination folder, so that two drops
// begun at once never choose the same name in one folder. Compared ignoring letter case where the
// file system does (Windows), exactly elsewhere.
#ifdef _WIN32
inline constexpr bool kNamesIgnoreCase = true;
#else
inline constexpr bool kNamesIgnoreCase = false;
#endif
class nameReservations;

// The names one drop holds; given back when it is destroyed.
class nameClaim {
 public:
  nameClaim() = default;
  nameClaim(nameClaim&& o) noexcept : owner_(o.owner_), keys_(std::move(o.keys_)) { o.owner_ = nullptr; }
  nameClaim& operator=(nameClaim&& o) noexcept;
  ~nameClaim();

 private:
  friend class nameReservations;
  nameReservations* owner_ = nullptr;
  std::vector<std::string> keys_;
};

class nameReservations {
 public:
  explicit nameReservations(bool ignoreCase = kNamesIgnoreCase) : ignoreCase_(ignoreCase) {}
  nameReservations(const nameReservations&) = delete;
  nameReservations& operator=(const nameReservations&) = delete;

  // Runs choose under this record's lock with a test that tells whether another open drop holds a
  // name in folder, then holds the names choose returned for the claim's lifetime. The lock makes
  // choosing and holding one step for concurrent drops.
  using chooseFunc =
      std::function<Result<std::vector<std::string>>(const std::function<bool(const std::string& name)>& heldElsewhere)>;
  Result<std::vector<std::string>> reserve(const std::string& folder, const chooseFunc& choose, nameClaim& claim);

  size_t held() const;

 private:
  friend class nameClaim;
  std::string key(const std::string& folder, const std::string& name) const;
  void release(const std::vector<std::string>& keys);

  bool ignoreCase_;
  mutable std::mutex mu_;
  std::set<std::string, std::less<>> held_;
};

}  // namespace ombrix::helper
