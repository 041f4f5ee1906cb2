// The stand-in virtual display driver: the least that honours what the agent relies on of the driver.
// It reads the settings file when its device starts, writes its logs into the driver's folder and
// reports a virtual monitor named "VDD by MTT", unless the switch in its state file makes the monitor
// fail to come back with HDR on.
//   ombrix-vdd restart --folder DIR            stop and start the device
//   ombrix-vdd describe --folder DIR           the display report
//   ombrix-vdd set-fail-with-hdr true|false --folder DIR
#include <cstdio>
#include <string>
#include <string_view>

#include "device.h"

namespace {

int usage(const char* why) {
  std::fprintf(stderr,
               "ombrix-vdd: %s\nusage: ombrix-vdd restart|describe --folder DIR\n"
               "       ombrix-vdd set-fail-with-hdr true|false --folder DIR\n",
               why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage("no command");
  std::string_view command = argv[1];
  std::string folder;
  std::string value;
  for (int i = 2; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--folder" && i + 1 < argc) {
      folder = argv[++i];
    } else if (value.empty() && a.substr(0, 2) != "--") {
      value = a;
    } else {
      return usage("unknown argument");
    }
  }
  if (folder.empty()) return usage("no --folder");

  if (command == "restart") {
    if (auto st = ombrix::vdd::restartDevice(folder); !st) {
      std::printf("%s\n", st.error().text().c_str());
      return 1;
    }
    return 0;
  }
  if (command == "describe") {
    std::fputs(ombrix::vdd::describe(folder).c_str(), stdout);
    return 0;
  }
  if (command == "set-fail-with-hdr") {
    if (value != "true" && value != "false") return usage("set-fail-with-hdr takes true or false");
    auto s = ombrix::vdd::loadState(folder);
    s.failWithHDR = value == "true";
    if (auto st = ombrix::vdd::saveState(folder, s); !st) {
      std::printf("%s\n", st.error().text().c_str());
      return 1;
    }
    return 0;
  }
  return usage("unknown command");
}
