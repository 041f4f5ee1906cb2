/*
 * Takes the arguments from the process's wide command line, not from main's parameters, leaving
 * out the program name at index 0; the list is empty if parsing fails.
 */
#include "platform/arguments.h"

#include <windows.h>
#include <shellapi.h>

#include "base/strings.h"
#include "platform/scoped.h"

namespace ombrix::platform {

std::vector<std::string> commandLineArguments(int, char**) {
  std::vector<std::string> words;
  int n = 0;
  if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n)) {
    scopedLocalMemory owned(wide);
    for (int i = 1; i < n; i++) words.push_back(narrow(wide[i]));
  }
  return words;
}

}  // namespace ombrix::platform
