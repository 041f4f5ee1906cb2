/*
 * Copies the arguments into strings without argv[0], so an empty result means none were given.
 */
#include "platform/arguments.h"

namespace ombrix::platform {

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; i++) words.emplace_back(argv[i]);
  return words;
}

}  // namespace ombrix::platform
