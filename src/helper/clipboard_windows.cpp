// The Windows clipboard through user32 and kernel32, loaded by name: plain calls, every decision above them.
#include <windows.h>

#include <cstring>

#include "helper/clipboard_system.h"

namespace ombrix::helper {

namespace {

// Entry points found at run time. One that is missing stays null, so callers test a pointer before
// calling through it and report the lack as an ordinary failure.
struct clipboardCalls {
  using OpenClipboardFn = BOOL(WINAPI*)(HWND);
  using CloseClipboardFn = BOOL(WINAPI*)();
  using EmptyClipboardFn = BOOL(WINAPI*)();
  using GetClipboardDataFn = HANDLE(WINAPI*)(UINT);
  using SetClipboardDataFn = HANDLE(WINAPI*)(UINT, HANDLE);
  using IsClipboardFormatAvailableFn = BOOL(WINAPI*)(UINT);
  using RegisterClipboardFormatWFn = UINT(WINAPI*)(LPCWSTR);
  using GetClipboardSequenceNumberFn = DWORD(WINAPI*)();
  using GlobalAllocFn = HGLOBAL(WINAPI*)(UINT, SIZE_T);
  using GlobalFreeFn = HGLOBAL(WINAPI*)(HGLOBAL);
  using GlobalLockFn = LPVOID(WINAPI*)(HGLOBAL);
  using GlobalUnlockFn = BOOL(WINAPI*)(HGLOBAL);
  using GlobalSizeFn = SIZE_T(WINAPI*)(HGLOBAL);

  clipboardCalls() {
    // Both libraries stay loaded for the process's life: the helper uses them until it ends.
    HMODULE user32 = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    // kernel32 is part of every Windows process, so its handle is looked up without loading it
    // again.
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    // Gives null for a library that did not load as well as for an unknown name. The result is a
    // generic function pointer, which each line below casts to the real signature; that signature
    // must match the API exactly.
    auto get = [](HMODULE m, const char* name) {
      return m ? reinterpret_cast<void (*)()>(GetProcAddress(m, name)) : nullptr;
    };
    openClipboard = reinterpret_cast<OpenClipboardFn>(get(user32, "OpenClipboard"));
    closeClipboard = reinterpret_cast<CloseClipboardFn>(get(user32, "CloseClipboard"));
    emptyClipboard = reinterpret_cast<EmptyClipboardFn>(get(user32, "EmptyClipboard"));
    getClipboardData = reinterpret_cast<GetClipboardDataFn>(get(user32, "GetClipboardData"));
    setClipboardData = reinterpret_cast<SetClipboardDataFn>(get(user32, "SetClipboardData"));
    isClipboardFormatAvailable = reinterpret_cast<IsClipboardFormatAvailableFn>(get(user32, "IsClipboardFormatAvailable"));
    registerClipboardFormatW = reinterpret_cast<RegisterClipboardFormatWFn>(get(user32, "RegisterClipboardFormatW"));
    getClipboardSequenceNumber =
        reinterpret_cast<GetClipboardSequenceNumberFn>(get(user32, "GetClipboardSequenceNumber"));
    globalAlloc = reinterpret_cast<GlobalAllocFn>(get(kernel32, "GlobalAlloc"));
    globalFree = reinterpret_cast<GlobalFreeFn>(get(kernel32, "GlobalFree"));
    globalLock = reinterpret_cast<GlobalLockFn>(get(kernel32, "GlobalLock"));
    globalUnlock = reinterpret_cast<GlobalUnlockFn>(get(kernel32, "GlobalUnlock"));
    globalSize = reinterpret_cast<GlobalSizeFn>(get(kernel32, "GlobalSize"));
  }

  OpenClipboardFn openClipboard;
  CloseClipboardFn closeClipboard;
  EmptyClipboardFn emptyClipboard;
  GetClipboardDataFn getClipboardData;
  SetClipboardDataFn setClipboardData;
  IsClipboardFormatAvailableFn isClipboardFormatAvailable;
  RegisterClipboardFormatWFn registerClipboardFormatW;
  GetClipboardSequenceNumberFn getClipboardSequenceNumber;
  GlobalAllocFn globalAlloc;
  GlobalFreeFn globalFree;
  GlobalLockFn globalLock;
  GlobalUnlockFn globalUnlock;
  GlobalSizeFn globalSize;
};

const clipboardCalls& calls() {
  // Filled on the first call and then shared; the language makes this first use safe between
  // threads.
  static const clipboardCalls c;
  return c;
}

// A view of a block that stays the clipboard's property: it never frees the handle, and it may be
// used only while the clipboard is open and not yet emptied.
class globalBlock final : public clipboardBlock {
 public:
  explicit globalBlock(HANDLE h) : h_(h) {}
  // The size of the allocation, which Windows may round up, so the bytes can run on past the end
  // of the content.
  size_t size() const override { return calls().globalSize ? calls().globalSize(h_) : 0; }
  std::optional<std::string> copy() const override {
    const auto& c = calls();
    if (!c.globalLock || !c.globalUnlock) return std::nullopt;
    size_t n = size();
    void* p = c.globalLock(h_);
    if (!p) return std::nullopt;
    // Copied by length while the block is locked, so zero bytes inside a picture or UTF-16 text
    // survive.
    std::string bytes(static_cast<const char*>(p), n);
    c.globalUnlock(h_);
    return bytes;
  }

 private:
  HANDLE h_;  // owned by the clipboard
};

class windowsClipboard final : public clipboardSystem {
 public:
  uint32_t sequenceNumber() override {
    return calls().getClipboardSequenceNumber ? calls().getClipboardSequenceNumber() : 0;
  }
  uint32_t pngFormat() override {
    // Registering the same name again gives the same number, so this can be called any number of
    // times; 0 means no format.
    return calls().registerClipboardFormatW ? calls().registerClipboardFormatW(L"PNG") : 0;
  }
  // Each successful open needs a close(), since other programs cannot open the clipboard in the
  // meantime.
  bool open() override { return calls().openClipboard && calls().openClipboard(nullptr); }
  void close() override {
    if (calls().closeClipboard) calls().closeClipboard();
  }
  bool available(uint32_t format) override {
    return calls().isClipboardFormatAvailable && calls().isClipboardFormatAvailable(format);
  }
  std::unique_ptr<clipboardBlock> data(uint32_t format) override {
    HANDLE h = calls().getClipboardData ? calls().getClipboardData(format) : nullptr;
    if (!h) return nullptr;
    return std::make_unique<globalBlock>(h);
  }
  void empty() override {
    if (calls().emptyClipboard) calls().emptyClipboard();
  }
  // Copies the bytes into a new global block and hands that block over. Nothing is appended, so
  // text must arrive with its terminating zero already in bytes.
  placeResult place(uint32_t format, std::string_view bytes) override {
    const auto& c = calls();
    // All five functions are checked before anything is allocated, so a missing one cannot leave a
    // block half handled.
    if (!c.globalAlloc || !c.globalLock || !c.globalUnlock || !c.globalFree || !c.setClipboardData) {
      return placeResult::setFailed;
    }
    // SetClipboardData wants movable memory, which has to be locked to get an address.
    HGLOBAL h = c.globalAlloc(GMEM_MOVEABLE, bytes.size());
    if (!h) return placeResult::noMemory;
    void* p = c.globalLock(h);
    if (!p) {
      c.globalFree(h);
      return placeResult::lockFailed;
    }
    std::memcpy(p, bytes.data(), bytes.size());
    // The block must be unlocked before the clipboard takes it.
    c.globalUnlock(h);
    if (!c.setClipboardData(format, h)) {
      // A refused block still belongs to this method, so it is freed here; after a success,
      // freeing it would pull it from under the clipboard.
      c.globalFree(h);
      return placeResult::setFailed;
    }
    return placeResult::placed;  // the clipboard owns the block now
  }
};

}  // namespace

clipboardSystem& systemClipboard() {
  static windowsClipboard clipboard;
  return clipboard;
}

}  // namespace ombrix::helper
