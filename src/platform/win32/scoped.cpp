// The closing calls of every owned Windows handle kind.
#include "platform/scoped.h"

#include <winsock2.h>
#include <windows.h>
#include <io.h>
#include <userenv.h>

#include <cerrno>
#include <type_traits>

namespace ombrix::platform {

void fdTraits::close(handle h) noexcept { ::_close(h); }
// Gives 0 or the errno of the failed close, for callers that must know whether it worked. The
// descriptor must not be closed again in either case.
int fdTraits::closeReporting(handle h) noexcept { return ::_close(h) == 0 ? 0 : errno; }
void stdioFileTraits::close(handle h) noexcept { std::fclose(h); }
void handleTraits::close(handle h) noexcept { ::CloseHandle(h); }
void serviceHandleTraits::close(handle h) noexcept { ::CloseServiceHandle(h); }

bool registryKeyTraits::valid(handle h) noexcept {
  // The predefined roots (HKEY_CLASSES_ROOT and its kin) are the sign-extended 0x80000000 to 0x800000FF;
  // nobody opened them, so nobody closes them.
  auto v = reinterpret_cast<intptr_t>(h);
  // On 64-bit Windows the cast through int32_t keeps the sign: the range runs from -2147483648 to
  // -2147483393, and HKEY_LOCAL_MACHINE, 0x80000002, is -2147483646 and so falls inside it.
  constexpr intptr_t first = static_cast<int32_t>(0x80000000u), last = static_cast<int32_t>(0x800000FFu);
  return h != nullptr && !(v >= first && v <= last);
}
void registryKeyTraits::close(handle h) noexcept { ::RegCloseKey(h); }
void moduleTraits::close(handle h) noexcept { ::FreeLibrary(h); }
void socketTraits::close(handle h) noexcept { ::closesocket(static_cast<SOCKET>(h)); }
void localMemoryTraits::close(handle h) noexcept { ::LocalFree(h); }
void environmentBlockTraits::close(handle h) noexcept { ::DestroyEnvironmentBlock(h); }

// These checks stop the build when a handle type in the traits differs from the one Windows
// declares.
static_assert(std::is_same_v<socketTraits::handle, SOCKET>);
// An invalid socket is all ones, not zero, so a null test would not recognise it.
static_assert(socketTraits::invalid() == INVALID_SOCKET);
static_assert(std::is_same_v<registryKeyTraits::handle, HKEY> && std::is_same_v<moduleTraits::handle, HMODULE> &&
              std::is_same_v<serviceHandleTraits::handle, SC_HANDLE> && std::is_same_v<handleTraits::handle, HANDLE>);

}  // namespace ombrix::platform
