#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "base/strings.h"
#include "host/install.h"
#include "platform/path.h"
#include "platform/scoped.h"

namespace ombrix::host {

void lockDown(const std::string& folder) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", SDDL_REVISION_1,
                                                            &sd, nullptr))
    return;
  platform::scopedLocalMemory owned(sd);
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) && present) {
    std::wstring path = platform::toPath(folder).native();
    SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                          nullptr, nullptr, dacl, nullptr);
  }
}

}  // namespace ombrix::host
