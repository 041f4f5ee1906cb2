// One owner for every kind of system handle: move-only, closed when it goes out of scope or is reset.
// A traits type names the handle's type, its invalid value(s) and how it is closed; the closing calls
// live in the traits alone (win32/scoped.cpp, posix/scoped.cpp), never on a path of their own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <utility>

// Windows' handle types, declared as <windows.h> declares them, so this header needs no Windows header.
#ifdef _WIN32
struct HKEY__;
struct SC_HANDLE__;
struct HINSTANCE__;
#endif

namespace ombrix::platform {

template <class Traits>
class scoped {
 public:
  using handle = typename Traits::handle;

  scoped() noexcept = default;
  explicit scoped(handle h) noexcept : h_(h) {}
  scoped(scoped&& o) noexcept : h_(std::exchange(o.h_, Traits::invalid())) {}
  scoped& operator=(scoped&& o) noexcept {
    if (this != &o) reset(std::exchange(o.h_, Traits::invalid()));
    return *this;
  }
  scoped(const scoped&) = delete;
  scoped& operator=(const scoped&) = delete;
  ~scoped() { reset(); }

  handle get() const noexcept { return h_; }
  bool valid() const noexcept { return Traits::valid(h_); }
  explicit operator bool() const noexcept { return valid(); }

  // Gives the handle up without closing it; the caller owns it from now on.
  [[nodiscard]] handle release() noexcept { return std::exchange(h_, Traits::invalid()); }

  // Closes the handle held (if any) and holds h.
  void reset(handle h = Traits::invalid()) noexcept {
    handle old = std::exchange(h_, h);
    if (Traits::valid(old)) Traits::close(old);
  }

  // Closes now and returns the system's answer (0 or an error code), where the traits can tell it.
  int closeReporting() noexcept
    requires requires(handle h) { Traits::closeReporting(h); }
  {
    handle old = std::exchange(h_, Traits::invalid());
    return Traits::valid(old) ? Traits::closeReporting(old) : 0;
  }

  // For calls that return a handle through a pointer: closes the one held and lends the slot.
  handle* receive() noexcept {
    reset();
    return &h_;
  }

 private:
  handle h_ = Traits::invalid();
};

// A file descriptor (also the C runtime's descriptor on Windows).
struct fdTraits {
  using handle = int;
  static constexpr handle invalid() noexcept { return -1; }
  static constexpr bool valid(handle h) noexcept { return h >= 0; }
  static void close(handle h) noexcept;
  // The close's own answer (0 or the error code), for a file whose last write-back error arrives there.
  static int closeReporting(handle h) noexcept;
};
using scopedFd = scoped<fdTraits>;

// Most handle kinds: a pointer whose one invalid value is null. Their traits add only the close.
template <class Pointer>
struct nullablePointerTraits {
  using handle = Pointer;
  static constexpr handle invalid() noexcept { return nullptr; }
  static constexpr bool valid(handle h) noexcept { return h != nullptr; }
};

// A C stream.
struct stdioFileTraits : nullablePointerTraits<std::FILE*> {
  static void close(handle h) noexcept;
};
using scopedStdioFile = scoped<stdioFileTraits>;

#ifdef _WIN32
// A kernel object handle. Calls that fail return either null or INVALID_HANDLE_VALUE; neither is closed.
struct handleTraits : nullablePointerTraits<void*> {
  static bool valid(handle h) noexcept { return h != nullptr && h != reinterpret_cast<handle>(intptr_t{-1}); }
  static void close(handle h) noexcept;
};
using scopedHandle = scoped<handleTraits>;

// A service control manager or service handle.
struct serviceHandleTraits : nullablePointerTraits<SC_HANDLE__*> {
  static void close(handle h) noexcept;
};
using scopedServiceHandle = scoped<serviceHandleTraits>;

// An open registry key. The predefined root keys are never closed.
struct registryKeyTraits : nullablePointerTraits<HKEY__*> {
  static bool valid(handle h) noexcept;
  static void close(handle h) noexcept;
};
using scopedRegistryKey = scoped<registryKeyTraits>;

// A loaded module (DLL).
struct moduleTraits : nullablePointerTraits<HINSTANCE__*> {
  static void close(handle h) noexcept;
};
using scopedModule = scoped<moduleTraits>;

// A Winsock socket (SOCKET is an unsigned pointer-sized integer; INVALID_SOCKET is all ones).
struct socketTraits {
  using handle = uintptr_t;
  static constexpr handle invalid() noexcept { return ~uintptr_t{0}; }
  static constexpr bool valid(handle h) noexcept { return h != invalid(); }
  static void close(handle h) noexcept;
};
using scopedSocket = scoped<socketTraits>;

// Memory the system allocated for the caller and that LocalFree releases (FormatMessage's text,
// a converted security descriptor, CommandLineToArgvW's list).
struct localMemoryTraits : nullablePointerTraits<void*> {
  static void close(handle h) noexcept;
};
using scopedLocalMemory = scoped<localMemoryTraits>;

// An environment block from CreateEnvironmentBlock.
struct environmentBlockTraits : nullablePointerTraits<void*> {
  static void close(handle h) noexcept;
};
using scopedEnvironmentBlock = scoped<environmentBlockTraits>;
#endif

// What an open file is on this system.
#ifdef _WIN32
using scopedNativeFile = scopedHandle;
#else
using scopedNativeFile = scopedFd;
#endif

}  // namespace ombrix::platform
