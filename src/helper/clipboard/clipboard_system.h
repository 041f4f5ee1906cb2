// The clipboard as the operating system offers it, reduced to plain calls: the seam between the helper's
// clipboard decisions and Windows (or the Linux stand-in kept in memory).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ombrix::helper {

inline constexpr uint32_t kFormatUnicodeText = 13;  // CF_UNICODETEXT
inline constexpr uint32_t kFormatDib = 8;           // CF_DIB
inline constexpr uint32_t kFormatDibV5 = 17;        // CF_DIBV5

// One item's memory block, as GetClipboardData hands it out.
class clipboardBlock {
 public:
  virtual ~clipboardBlock() = default;
  virtual size_t size() const = 0;
  // The whole block; empty when it cannot be locked.
  virtual std::optional<std::string> copy() const = 0;
};

enum class placeResult { placed, noMemory, lockFailed, setFailed };

// A new block, filled by the helper before it goes on the clipboard (so a bitmap or a text is made in
// place, never copied); freed unless placed.
class clipboardBuffer {
 public:
  virtual ~clipboardBuffer() = default;
  virtual std::span<char> bytes() = 0;
};

// A block in ordinary memory: what a clipboard without blocks of its own allocates.
class stringBuffer final : public clipboardBuffer {
 public:
  std::span<char> bytes() override { return bytes_; }
  std::string bytes_;
};

// What the helper's clipboard decisions ask of the system's clipboard.
struct clipboardOps {
  // Readable without opening the clipboard.
  std::function<uint32_t()> sequenceNumber;
  // The id of the format registered as "PNG"; 0 when registration fails.
  std::function<uint32_t()> pngFormat;
  // Open and close on the calling thread; open fails while another holds the clipboard.
  std::function<bool()> open;
  std::function<void()> close;
  // The calls below need the clipboard open.
  std::function<bool(uint32_t format)> available;
  // Null when the format yields no handle.
  std::function<std::unique_ptr<clipboardBlock>(uint32_t format)> data;
  std::function<void()> empty;
  // A copy of the bytes placed in a new block that the clipboard then owns.
  std::function<placeResult(uint32_t format, std::string_view bytes)> place;

  // A block of `size` bytes to fill; null with the reason (noMemory, lockFailed) when there is none. Needs
  // no open clipboard.
  std::function<std::unique_ptr<clipboardBuffer>(size_t size, placeResult& why)> allocate;
  // Places a block from allocate, which the clipboard then owns; it is freed when placing fails.
  std::function<placeResult(uint32_t format, std::unique_ptr<clipboardBuffer> buffer)> placeBuffer;
};

// allocate for a clipboard without blocks of its own: a stringBuffer.
std::unique_ptr<clipboardBuffer> allocateStringBuffer(size_t size, placeResult& why);

// The system's clipboard: Windows' own, or on Linux a new one kept in this process's memory (the helper
// makes one).
clipboardOps systemClipboardOps();

}  // namespace ombrix::helper
