#pragma once

#include <chrono>
#include <string>

#include "base/error.h"
#include "platform/scoped.h"

namespace ombrix::tools {

// The process now running a service, opened so that its exit code stays readable after it ends.
struct serviceProcess {
  unsigned long id = 0;
  platform::scopedHandle handle;
};

Result<serviceProcess> openServiceProcess(const std::string& name);

// Waits for the process to end and returns its exit code; an error when it outlives `limit`.
Result<unsigned long> waitForExit(const serviceProcess& process, std::chrono::milliseconds limit);

}  // namespace ombrix::tools
