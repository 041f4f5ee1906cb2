#include "updates/signature.h"

#include <windows.h>
#include <softpub.h>
#include <wintrust.h>

#include <fmt/format.h>

#include "platform/path.h"

namespace ombrix::updates {

Status verifyInstallerSignature(const std::string& path) {
  std::wstring file = platform::toPath(path).wstring();
  WINTRUST_FILE_INFO fileInfo{};
  fileInfo.cbStruct = sizeof fileInfo;
  fileInfo.pcwszFilePath = file.c_str();

  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &fileInfo;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;

  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  LONG rc = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;  // frees what the check kept, whatever it found
  (void)WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

  if (rc == ERROR_SUCCESS) return ok();
  auto code = static_cast<unsigned long>(rc);
  if (rc == static_cast<LONG>(TRUST_E_NOSIGNATURE) || rc == static_cast<LONG>(TRUST_E_SUBJECT_FORM_UNKNOWN) ||
      rc == static_cast<LONG>(TRUST_E_PROVIDER_UNKNOWN))
    return fail(fmt::format("it carries no signature (0x{:08X})", code), static_cast<int>(rc));
  return fail(fmt::format("its signature is not trusted (0x{:08X})", code), static_cast<int>(rc));
}

}  // namespace ombrix::updates
