/*
 * Stores clipboard items in a map by format behind one mutex, and records which thread holds the
 * clipboard open. A caller opens it, reads or empties and places items, then closes it; on a
 * thread that does not hold it, the item calls find nothing or fail. Emptying and each successful
 * placing raise the sequence number, which can be read without opening. Callers reach all this
 * through a table of functions bound to a plain or a shared pointer.
 */
#include "helper/clipboard/clipboard_memory.h"

namespace ombrix::helper {

namespace {

class memoryBlock final : public clipboardBlock {
 public:
  explicit memoryBlock(std::string bytes) : bytes_(std::move(bytes)) {}
  size_t size() const override { return bytes_.size(); }
  std::optional<std::string> copy() const override { return bytes_; }

 private:
  std::string bytes_;
};

}  // namespace

uint32_t memoryClipboard::sequenceNumber() {
  std::lock_guard lock(mu_);
  return seq_;
}

bool memoryClipboard::open() {
  std::lock_guard lock(mu_);
  // A second open fails even on the owning thread, so opens do not nest.
  if (open_) return false;
  open_ = true;
  owner_ = std::this_thread::get_id();
  return true;
}

void memoryClipboard::close() {
  std::lock_guard lock(mu_);
  if (heldByMe()) open_ = false;
}

bool memoryClipboard::available(uint32_t format) {
  std::lock_guard lock(mu_);
  return heldByMe() && items_.contains(format);
}

std::unique_ptr<clipboardBlock> memoryClipboard::data(uint32_t format) {
  std::lock_guard lock(mu_);
  auto it = items_.find(format);
  if (!heldByMe() || it == items_.end()) return nullptr;
  // The block takes its own copy, so it stays readable after the item is replaced or the clipboard
  // closed.
  return std::make_unique<memoryBlock>(it->second);
}

void memoryClipboard::empty() {
  std::lock_guard lock(mu_);
  if (!heldByMe()) return;
  items_.clear();
  seq_++;
}

placeResult memoryClipboard::place(uint32_t format, std::string_view bytes) {
  std::lock_guard lock(mu_);
  if (!heldByMe()) return placeResult::setFailed;
  items_[format] = std::string(bytes);
  // Every placed format counts: emptying a new clipboard and placing two formats takes the number
  // from 1 to 4.
  seq_++;
  return placeResult::placed;
}

// A block from allocate becomes the item itself when placed.
placeResult memoryClipboard::placeBuffer(uint32_t format, std::unique_ptr<clipboardBuffer> buffer) {
  auto* own = dynamic_cast<stringBuffer*>(buffer.get());
  // This path must end before the lock below, because place takes the same mutex, which is not
  // recursive.
  if (!own) {
    auto bytes = buffer->bytes();
    return place(format, std::string_view(bytes.data(), bytes.size()));
  }
  std::lock_guard lock(mu_);
  if (!heldByMe()) return placeResult::setFailed;
  items_[format] = std::move(own->bytes_);
  seq_++;
  return placeResult::placed;
}

namespace {

// The operations on the clipboard that self points to (a plain or a shared pointer).
template <typename Self>
clipboardOps opsOf(Self self) {
  clipboardOps o;
  o.sequenceNumber = [self] { return self->sequenceNumber(); };
  o.pngFormat = [self] { return self->pngFormat(); };
  o.open = [self] { return self->open(); };
  o.close = [self] { self->close(); };
  o.available = [self](uint32_t format) { return self->available(format); };
  o.data = [self](uint32_t format) { return self->data(format); };
  o.empty = [self] { self->empty(); };
  o.place = [self](uint32_t format, std::string_view bytes) { return self->place(format, bytes); };
  o.allocate = allocateStringBuffer;
  o.placeBuffer = [self](uint32_t format, std::unique_ptr<clipboardBuffer> buffer) {
    return self->placeBuffer(format, std::move(buffer));
  };
  return o;
}

}  // namespace

clipboardOps memoryClipboard::ops() { return opsOf(this); }

clipboardOps memoryClipboard::shared() { return opsOf(std::make_shared<memoryClipboard>()); }

}  // namespace ombrix::helper
