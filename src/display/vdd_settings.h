// Edits of the virtual display driver's settings file, as pure functions over its text. Only the
// matched characters change; every other byte (byte order mark, comments, layout, line ends, other
// settings) stays as it was.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ombrix::display {

struct vddSize {
  int64_t width = 0;
  int64_t height = 0;
  bool operator==(const vddSize&) const = default;
};

// The list is held to this many sizes by removing added ones.
inline constexpr size_t kMaxVddSizes = 20;
// Never removed; any other size counts as added.
inline constexpr std::array<vddSize, 8> kKeptVddSizes{{{1920, 1080},
                                                       {2560, 1440},
                                                       {3840, 2160},
                                                       {1920, 1200},
                                                       {2560, 1600},
                                                       {1280, 800},
                                                       {1440, 900},
                                                       {2880, 1800}}};
// The global refresh rates the file must list, in this order.
inline constexpr std::array<int, 2> kVddRefreshRates{60, 120};

struct vddEdit {
  std::string text;
  bool changed = false;
};

bool isKeptVddSize(int64_t width, int64_t height);
bool hasVddMode(std::string_view text, int64_t width, int64_t height);
// The number of sizes the text lists.
size_t vddSizeCount(std::string_view text);
// One new entry just before the last "</resolutions>".
Result<std::string> addVddMode(std::string_view text, int64_t width, int64_t height);
// Cuts out the first added entry with the white space in front of it.
vddEdit removeOldestAdded(std::string_view text);
// Removes added entries, oldest first, until at most kMaxVddSizes remain or only kept ones do.
vddEdit trimVddResolutions(std::string_view text);
struct vddSizesEdit {
  std::string text;
  size_t added = 0;
  // The list held kMaxVddSizes with none that can go: text is the input and added the count so far.
  bool full = false;
};
// Adds, in order, the sizes the text does not list yet, each first making room by removing added
// entries, oldest first, while kMaxVddSizes or more are listed. Fails when there is no resolution list.
Result<vddSizesEdit> addVddSizes(std::string_view text, std::span<const vddSize> sizes);
// Sets every <name>true|false</name> to the value.
Result<std::string> setVddOption(std::string_view text, std::string_view name, bool value);
// Makes the global refresh rates exactly kVddRefreshRates, at the place of the first one; a text
// without any is left alone.
vddEdit limitVddRefreshRates(std::string_view text);

}  // namespace ombrix::display
