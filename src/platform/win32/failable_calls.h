// Windows calls whose failure leads to a decision of ours. Each facility's Windows side takes them as
// ops, the system's functions unless a test hands it failing ones.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/ip.h"
#include "platform/dhcp_socket.h"
#include "platform/service.h"
#include "platform/session.h"

namespace ombrix::platform {

struct win32ServiceCallOps {
  // The description given to a newly created service; when it fails, the service is deleted again.
  std::function<BOOL(SC_HANDLE service, DWORD level, LPVOID info)> changeServiceConfig2;
};
win32ServiceCallOps systemWin32ServiceCallOps();
Result<serviceManagerOps> systemServiceManagerOps(win32ServiceCallOps calls);

struct win32SessionCallOps {
  // Putting a child started in a session into the job; when it fails, the child is ended before it runs.
  std::function<BOOL(HANDLE job, HANDLE process)> assignProcessToJobObject;
  // Letting the child's first thread run; when it fails, the child is ended too.
  std::function<DWORD(HANDLE thread)> resumeThread;
  // The signed-in user's token; ERROR_NO_TOKEN means nobody is signed in.
  std::function<BOOL(ULONG session, PHANDLE token)> queryUserToken;
};
win32SessionCallOps systemWin32SessionCallOps();
Result<ChildProcess> startInSession(const Token& token, const std::string& commandLine,
                                    const win32SessionCallOps& calls);
Result<Token> userTokenForSession(uint32_t session, const win32SessionCallOps& calls);

// The DHCP socket's options; when one fails, the socket is closed and the listener does not start.
struct win32DhcpSocketCallOps {
  std::function<int(SOCKET s, int level, int name, const char* value, int size)> setSocketOption;
  std::function<int(SOCKET s, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned,
                    LPWSAOVERLAPPED overlapped, LPWSAOVERLAPPED_COMPLETION_ROUTINE done)>
      socketIoctl;
};
win32DhcpSocketCallOps systemWin32DhcpSocketCallOps();
Result<std::unique_ptr<dhcpConn>> openDHCPSocket(const IPv4& box, uint32_t index,
                                                 const win32DhcpSocketCallOps& calls);

}  // namespace ombrix::platform
