#include "platform/service.h"

namespace ombrix::platform {

bool servicesSupported() { return false; }

Result<bool> isWindowsService() { return false; }

Status runServiceDispatcher(std::string_view, serviceBody) { return fail(std::string(kServicesWindowsOnly)); }

Result<serviceManagerOps> systemServiceManagerOps() { return fail(std::string(kServicesWindowsOnly)); }

}  // namespace ombrix::platform
