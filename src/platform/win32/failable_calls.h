// Windows calls whose failure leads to a decision of ours, reached through these slots so that a test
// can make them fail. Each is set to the system's function.
#pragma once

#include <winsock2.h>
#include <windows.h>

namespace ombrix::platform::failable {

// The description given to a newly created service; when it fails, the service is deleted again.
extern decltype(&::ChangeServiceConfig2W) changeServiceConfig2;
// Putting a child started in a session into the job; when it fails, the child is ended before it runs.
extern decltype(&::AssignProcessToJobObject) assignProcessToJobObject;
// The DHCP socket's options; when one fails, the socket is closed and the listener does not start.
extern decltype(&::setsockopt) setSocketOption;
extern decltype(&::WSAIoctl) socketIoctl;

}  // namespace ombrix::platform::failable
