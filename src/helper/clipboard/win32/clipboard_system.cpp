// The Windows clipboard through user32 and kernel32, loaded by name: plain calls, every decision above them.
#include <windows.h>

#include <cstring>
#include <utility>

#include "helper/clipboard/clipboard_system.h"
#include "platform/win32/module_function.h"

namespace ombrix::helper {

namespace {

using platform::loadedFunction;

struct clipboardCalls {
  // Both libraries stay loaded for the process's life: the helper uses them until it ends.
  HMODULE user32 = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  loadedFunction<decltype(&::OpenClipboard)> openClipboard{user32, "OpenClipboard"};
  loadedFunction<decltype(&::CloseClipboard)> closeClipboard{user32, "CloseClipboard"};
  loadedFunction<decltype(&::EmptyClipboard)> emptyClipboard{user32, "EmptyClipboard"};
  loadedFunction<decltype(&::GetClipboardData)> getClipboardData{user32, "GetClipboardData"};
  loadedFunction<decltype(&::SetClipboardData)> setClipboardData{user32, "SetClipboardData"};
  loadedFunction<decltype(&::IsClipboardFormatAvailable)> isClipboardFormatAvailable{user32,
                                                                                     "IsClipboardFormatAvailable"};
  loadedFunction<decltype(&::RegisterClipboardFormatW)> registerClipboardFormatW{user32, "RegisterClipboardFormatW"};
  loadedFunction<decltype(&::GetClipboardSequenceNumber)> getClipboardSequenceNumber{user32,
                                                                                     "GetClipboardSequenceNumber"};
  // The clipboard's blocks are global memory.
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  loadedFunction<decltype(&::GlobalAlloc)> globalAlloc{kernel32, "GlobalAlloc"};
  loadedFunction<decltype(&::GlobalFree)> globalFree{kernel32, "GlobalFree"};
  loadedFunction<decltype(&::GlobalLock)> globalLock{kernel32, "GlobalLock"};
  loadedFunction<decltype(&::GlobalUnlock)> globalUnlock{kernel32, "GlobalUnlock"};
  loadedFunction<decltype(&::GlobalSize)> globalSize{kernel32, "GlobalSize"};
};

const clipboardCalls& calls() { return platform::loadedOnce<clipboardCalls>(); }

class globalBlock final : public clipboardBlock {
 public:
  explicit globalBlock(HANDLE h) : h_(h) {}
  size_t size() const override { return calls().globalSize ? calls().globalSize(h_) : 0; }
  std::optional<std::string> copy() const override {
    const auto& c = calls();
    if (!c.globalLock || !c.globalUnlock) return std::nullopt;
    size_t n = size();
    void* p = c.globalLock(h_);
    if (!p) return std::nullopt;
    std::string bytes(static_cast<const char*>(p), n);
    c.globalUnlock(h_);
    return bytes;
  }

 private:
  HANDLE h_;  // owned by the clipboard
};

// Global memory locked while the helper fills it; freed unless the clipboard took it.
class globalBuffer final : public clipboardBuffer {
 public:
  globalBuffer(HGLOBAL h, char* p, size_t size) : h_(h), p_(p), size_(size) {}
  ~globalBuffer() override {
    if (!h_) return;
    calls().globalUnlock(h_);
    calls().globalFree(h_);
  }
  std::span<char> bytes() override { return {p_, size_}; }
  // Unlocked and handed over: the caller owns the handle now.
  HGLOBAL release() {
    calls().globalUnlock(h_);
    return std::exchange(h_, nullptr);
  }

 private:
  HGLOBAL h_;
  char* p_;
  size_t size_;
};

uint32_t clipSequenceNumber() { return calls().getClipboardSequenceNumber ? calls().getClipboardSequenceNumber() : 0; }

uint32_t clipPngFormat() { return calls().registerClipboardFormatW ? calls().registerClipboardFormatW(L"PNG") : 0; }

bool clipOpen() { return calls().openClipboard && calls().openClipboard(nullptr); }

void clipClose() {
  if (calls().closeClipboard) calls().closeClipboard();
}

bool clipAvailable(uint32_t format) {
  return calls().isClipboardFormatAvailable && calls().isClipboardFormatAvailable(format);
}

std::unique_ptr<clipboardBlock> clipData(uint32_t format) {
  HANDLE h = calls().getClipboardData ? calls().getClipboardData(format) : nullptr;
  if (!h) return nullptr;
  return std::make_unique<globalBlock>(h);
}

void clipEmpty() {
  if (calls().emptyClipboard) calls().emptyClipboard();
}

placeResult clipPlace(uint32_t format, std::string_view bytes) {
  const auto& c = calls();
  if (!c.globalAlloc || !c.globalLock || !c.globalUnlock || !c.globalFree || !c.setClipboardData) {
    return placeResult::setFailed;
  }
  HGLOBAL h = c.globalAlloc(GMEM_MOVEABLE, bytes.size());
  if (!h) return placeResult::noMemory;
  void* p = c.globalLock(h);
  if (!p) {
    c.globalFree(h);
    return placeResult::lockFailed;
  }
  std::memcpy(p, bytes.data(), bytes.size());
  c.globalUnlock(h);
  if (!c.setClipboardData(format, h)) {
    c.globalFree(h);
    return placeResult::setFailed;
  }
  return placeResult::placed;  // the clipboard owns the block now
}

std::unique_ptr<clipboardBuffer> clipAllocate(size_t size, placeResult& why) {
  const auto& c = calls();
  if (!c.globalAlloc || !c.globalLock || !c.globalUnlock || !c.globalFree || !c.setClipboardData) {
    why = placeResult::setFailed;
    return nullptr;
  }
  HGLOBAL h = c.globalAlloc(GMEM_MOVEABLE, size);
  if (!h) {
    why = placeResult::noMemory;
    return nullptr;
  }
  void* p = c.globalLock(h);
  if (!p) {
    c.globalFree(h);
    why = placeResult::lockFailed;
    return nullptr;
  }
  return std::make_unique<globalBuffer>(h, static_cast<char*>(p), size);
}

placeResult clipPlaceBuffer(uint32_t format, std::unique_ptr<clipboardBuffer> buffer) {
  auto* own = dynamic_cast<globalBuffer*>(buffer.get());
  if (!own) {
    auto bytes = buffer->bytes();
    return clipPlace(format, std::string_view(bytes.data(), bytes.size()));
  }
  HGLOBAL h = own->release();
  if (!calls().setClipboardData(format, h)) {
    calls().globalFree(h);
    return placeResult::setFailed;
  }
  return placeResult::placed;
}

}  // namespace

clipboardOps systemClipboardOps() {
  clipboardOps o;
  o.sequenceNumber = clipSequenceNumber;
  o.pngFormat = clipPngFormat;
  o.open = clipOpen;
  o.close = clipClose;
  o.available = clipAvailable;
  o.data = clipData;
  o.empty = clipEmpty;
  o.place = clipPlace;
  o.allocate = clipAllocate;
  o.placeBuffer = clipPlaceBuffer;
  return o;
}

}  // namespace ombrix::helper
