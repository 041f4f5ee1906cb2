// A clipboard whose items, failures and holders a test sets, recording what the code under test did.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "helper/clipboard/clipboard_system.h"

namespace ombrix::helper {

// Tests fill this by position, as in {bytes, false, true} for a block that cannot be locked, so
// the order of the fields matters.
struct fakeItem {
  std::string bytes;
  bool noHandle = false;   // available, but GetClipboardData gives nothing
  bool lockFails = false;  // the block cannot be locked
};

// Its operations read and record the fields below; the code under test gets a copy of them.
class fakeClipboard final : public clipboardOps {
 public:
  fakeClipboard() {
    sequenceNumber = [this] {
      std::lock_guard l(mu);
      seqReads++;
      return seq;
    };
    pngFormat = [this] { return pngId; };
    open = [this] {
      std::lock_guard l(mu);
      opens++;
      if (heldByOther > 0) {
        heldByOther--;
        return false;
      }
      if (heldByOther < 0) return false;
      isOpen = true;
      return true;
    };
    close = [this] {
      std::lock_guard l(mu);
      closes++;
      isOpen = false;
    };
    available = [this](uint32_t format) {
      requireOpen("available");
      return items.contains(format);
    };
    data = [this](uint32_t format) -> std::unique_ptr<clipboardBlock> {
      requireOpen("data");
      auto it = items.find(format);
      if (it == items.end() || it->second.noHandle) return nullptr;
      return std::make_unique<block>(it->second);
    };
    empty = [this] {
      requireOpen("empty");
      calls.push_back("empty");
      items.clear();
      seq++;
    };
    place = [this](uint32_t format, std::string_view bytes) {
      requireOpen("place");
      calls.push_back("place " + std::to_string(format));
      if (auto it = placeFailures.find(format); it != placeFailures.end()) return it->second;
      items[format] = fakeItem{std::string(bytes)};
      seq++;
      return placeResult::placed;
    };
    allocate = [this](size_t size, placeResult& why) {
      if (onAllocate) onAllocate();
      return allocateStringBuffer(size, why);
    };
    // A filled block goes on as a copy, through place.
    placeBuffer = [this](uint32_t format, std::unique_ptr<clipboardBuffer> buffer) {
      auto bytes = buffer->bytes();
      return place(format, std::string_view(bytes.data(), bytes.size()));
    };
  }
  fakeClipboard(const fakeClipboard&) = delete;
  fakeClipboard& operator=(const fakeClipboard&) = delete;

  std::function<void()> onAllocate;  // runs as a block for a bitmap or text is made, outside mu
  std::mutex mu;
  uint32_t seq = 7;
  uint32_t pngId = 0xC123;
  int heldByOther = 0;  // opens that fail first; -1: every one
  int opens = 0, closes = 0, seqReads = 0;
  bool isOpen = false;
  std::vector<std::string> misuse;  // calls made without the clipboard open
  std::vector<std::string> calls;
  std::map<uint32_t, fakeItem> items;
  std::map<uint32_t, placeResult> placeFailures;

 private:
  // Holds its own copy of the item, so it stays readable after the clipboard is emptied.
  struct block final : clipboardBlock {
    explicit block(fakeItem i) : item(std::move(i)) {}
    size_t size() const override { return item.bytes.size(); }
    std::optional<std::string> copy() const override {
      if (item.lockFails) return std::nullopt;
      return item.bytes;
    }
    fakeItem item;
  };
  // Only records the mistake and lets the call go on; a test has to look at misuse itself.
  void requireOpen(const char* what) {
    if (!isOpen) misuse.push_back(what);
  }
};

}  // namespace ombrix::helper
