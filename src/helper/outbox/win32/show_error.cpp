#include <windows.h>

#include "base/strings.h"
#include "helper/outbox/send_to.h"

namespace ombrix::helper {

void showError(const std::string& text) {
  MessageBoxW(nullptr, widen(text).c_str(), L"Ombrix", MB_ICONEXCLAMATION | MB_OK);
}

}  // namespace ombrix::helper
