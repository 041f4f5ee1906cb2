// Windows command lines: quoting arguments the way CreateProcess callers must, and splitting a command
// line back into arguments by the rules of CommandLineToArgvW. Portable, so both are tested everywhere.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ombrix::platform {

// One argument quoted so that the standard parser reads it back unchanged. Arguments without spaces,
// tabs, quotes or backslashes come back as they are; an empty argument becomes "".
std::string quoteWindowsArg(std::string_view arg);
// The arguments quoted and joined with single spaces.
std::string joinWindowsCommandLine(const std::vector<std::string>& args);
// The arguments of a command line. The first one (the program) ends at the first blank, or, when it
// begins with a quote, at the next quote; backslashes mean nothing in it. The others follow the usual
// rules: 2n backslashes before a quote give n backslashes and toggle quoting, 2n+1 give n and a literal
// quote, other backslashes are literal, and inside quotes "" gives one literal quote.
std::vector<std::string> splitWindowsCommandLine(std::string_view line);

}  // namespace ombrix::platform
