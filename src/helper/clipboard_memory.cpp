/*
 * Keeps clipboard items in process memory, under the same open, use, close order as a system
 * clipboard. Each method here that reads or changes shared state takes mu_ for its own duration,
 * while open_ and owner_ carry the claim from one call to the next. Emptying and placing move seq_
 * on, so a change shows without opening.
 */
#include "helper/clipboard_memory.h"

#include <new>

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

// A block that becomes the item itself when placed.
class memoryBuffer final : public clipboardBuffer {
 public:
  std::span<char> bytes() override { return bytes_; }
  std::string bytes_;
};

}  // namespace

uint32_t memoryClipboard::sequenceNumber() {
  std::lock_guard lock(mu_);
  return seq_;
}

bool memoryClipboard::open() {
  std::lock_guard lock(mu_);
  // The thread that already holds it is refused too: opens do not nest.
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
  // The block gets its own copy, so it outlives close() and a later empty().
  return std::make_unique<memoryBlock>(it->second);
}

void memoryClipboard::empty() {
  std::lock_guard lock(mu_);
  if (!heldByMe()) return;
  items_.clear();
  // Emptying counts as a change of its own: empty() and then one place() add 2.
  seq_++;
}

placeResult memoryClipboard::place(uint32_t format, std::string_view bytes) {
  std::lock_guard lock(mu_);
  if (!heldByMe()) return placeResult::setFailed;
  items_[format] = std::string(bytes);
  seq_++;
  return placeResult::placed;
}

std::unique_ptr<clipboardBuffer> memoryClipboard::allocate(size_t size, placeResult& why) {
  auto buffer = std::make_unique<memoryBuffer>();
  try {
    // The characters are not filled in, so the caller has to write all of them before placing the
    // buffer.
    buffer->bytes_.resize_and_overwrite(size, [](char*, size_t n) { return n; });
  } catch (const std::bad_alloc&) {
    why = placeResult::noMemory;
    return nullptr;
  }
  return buffer;
}

placeResult memoryClipboard::placeBuffer(uint32_t format, std::unique_ptr<clipboardBuffer> buffer) {
  auto* own = dynamic_cast<memoryBuffer*>(buffer.get());
  // A null buffer, or one of another kind, goes to the base class before mu_ is taken.
  if (!own) return clipboardSystem::placeBuffer(format, std::move(buffer));
  std::lock_guard lock(mu_);
  if (!heldByMe()) return placeResult::setFailed;
  items_[format] = std::move(own->bytes_);
  seq_++;
  return placeResult::placed;
}

}  // namespace ombrix::helper
