#include "message.h"

#include <windows.h>

#include "base/strings.h"
#include "platform/scoped.h"
#include "platform/sys_error.h"

namespace ombrix::tools {

Result<std::string> eventMessage(const std::string& file, uint32_t id, const std::string& insert) {
  platform::scopedModule module(
      LoadLibraryExW(widen(file).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  if (!module.valid()) return fail(platform::lastSystemError("load " + file));
  std::wstring text = widen(insert);
  DWORD_PTR args[] = {reinterpret_cast<DWORD_PTR>(text.c_str())};
  wchar_t* raw = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                           module.get(), id, 0, reinterpret_cast<LPWSTR>(&raw), 0,
                           reinterpret_cast<va_list*>(args));
  if (n == 0) return fail(platform::lastSystemError("message " + std::to_string(id)));
  platform::scopedLocalMemory owned(raw);
  return narrow(std::wstring_view(raw, n));
}

}  // namespace ombrix::tools
