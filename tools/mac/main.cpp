// ombrix-mac: the Mac's side of the Box API on the command line.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "system.h"

int main(int argc, char** argv) {
  using namespace ombrix::mac;
  ignoreBrokenPipe();
  std::vector<std::string> args(argv + 1, argv + argc);
  std::optional<std::string> envBox;
  if (const char* b = std::getenv("OMBRIX_BOX")) envBox = b;
  auto inv = parseCommandLine(args, envBox);
  if (!inv) {
    std::cerr << "ombrix-mac: " << inv.error().text() << "\n\n" << usageText();
    return 2;
  }
  // Failures are values; a library's exception (memory running out) still ends in a message.
  try {
    auto s = runCommand(*inv);
    std::fflush(stdout);
    if (!s) {
      std::cerr << s.error().text() << "\n";
      return 1;
    }
  } catch (const std::exception& e) {
    std::cerr << "ombrix-mac: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
