// The clipboard as the operating system offers it, reduced to plain calls: the seam between the helper's
// clipboard decisions and Windows (or the Linux stand-in kept in memory).
#pragma once

#include <cstddef>
#include <cstdint>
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

// A block in ordinary memory: what clipboardSystem::allocate gives where the clipboard has no blocks
// of its own.
class stringBuffer final : public clipboardBuffer {
 public:
  std::span<char> bytes() override { return bytes_; }
  std::string bytes_;
};

class clipboardSystem {
 public:
  virtual ~clipboardSystem() = default;
  // Readable without opening the clipboard.
  virtual uint32_t sequenceNumber() = 0;
  // The id of the format registered as "PNG"; 0 when registration fails.
  virtual uint32_t pngFormat() = 0;
  // Open and close on the calling thread; open fails while another holds the clipboard.
  virtual bool open() = 0;
  virtual void close() = 0;
  // The calls below need the clipboard open.
  virtual bool available(uint32_t format) = 0;
  // Null when the format yields no handle.
  virtual std::unique_ptr<clipboardBlock> data(uint32_t format) = 0;
  virtual void empty() = 0;
  // A copy of the bytes placed in a new block that the clipboard then owns.
  virtual placeResult place(uint32_t format, std::string_view bytes) = 0;

  // A block of `size` bytes to fill; null with the reason (noMemory, lockFailed) when there is none. Needs
  // no open clipboard.
  virtual std::unique_ptr<clipboardBuffer> allocate(size_t size, placeResult& why);
  // Places a block from allocate, which the clipboard then owns; it is freed when placing fails.
  virtual placeResult placeBuffer(uint32_t format, std::unique_ptr<clipboardBuffer> buffer);
};

// The system's clipboard: Windows' own, or on Linux one kept in this process's memory.
clipboardSystem& systemClipboard();

}  // namespace ombrix::helper
