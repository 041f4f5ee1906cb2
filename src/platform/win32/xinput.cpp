// XInputGetState from xinput1_4.dll in the system folder, loaded on first use.
#include <windows.h>

#include "platform/sys_error.h"
#include "platform/win32/module_function.h"
#include "platform/xinput.h"

namespace ombrix::platform {

namespace {

// XINPUT_STATE as the function fills it.
struct xinputRawState {
  // Member order and widths must match what the function writes: 4 + 2 + 1 + 1 + 4 * 2 = 16 bytes.
  DWORD packet;
  WORD buttons;
  BYTE lt, rt;
  SHORT lx, ly, rx, ry;
};

}  // namespace

Result<std::array<xinputState, 4>> readXInputStates() {
  using XInputGetStateFn = DWORD(WINAPI*)(DWORD, xinputRawState*);
  // The static keeps the module for the life of the process; a failed load is kept too and not
  // tried again.
  static HMODULE module = LoadLibraryExW(L"xinput1_4.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  // Saved right after the load, since GetLastError may hold something else when a later call
  // reports the failure.
  static int loadError = module ? 0 : int(GetLastError());
  if (!module) return fail(systemError("load xinput1_4.dll", loadError));
  auto get = moduleFunction<XInputGetStateFn>(module, "XInputGetState");
  if (!get) return fail(lastSystemError("find XInputGetState"));
  std::array<xinputState, 4> slots{};
  for (DWORD i = 0; i < 4; i++) {
    slots[i].index = int(i);
    xinputRawState raw{};
    // An unreadable slot keeps its index and zeros, and the other slots are still read.
    if (get(i, &raw) != ERROR_SUCCESS) continue;
    slots[i] = xinputState{int(i), true, raw.packet, raw.buttons, raw.lt, raw.rt, raw.lx, raw.ly, raw.rx, raw.ry};
  }
  return slots;
}

}  // namespace ombrix::platform
