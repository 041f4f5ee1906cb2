// The cable's network adapter as the link finds it and the rest of the agent reads it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/ip.h"

namespace ombrix {

struct adapterInfo {
  uint32_t Index = 0;
  std::string Name;
  std::string Description;
  bool Up = false;
  std::vector<ombrix::IPv4> IPv4;
  std::vector<ombrix::IPv4> ReadyIPv4;
};

}  // namespace ombrix
