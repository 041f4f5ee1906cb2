// The PowerShell scripts of the Windows build that reload the driver and describe the displays.
#pragma once

#include <string_view>

namespace ombrix::display {

// Disables and re-enables the first device whose hardware ids hold Root\MttVDD.
extern const std::string_view kRestartVddScript;
// Four sections: the driver's device, the monitors, the video controllers, the screens.
extern const std::string_view kDescribeDisplaysScript;

}  // namespace ombrix::display
