// The options of the helper command, read the way the platform's standard option parser reads them.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "shared/helper_options.h"

namespace ombrix::core {

struct helperParse {
  std::optional<helperOptions> options;  // none when the process should end with exitCode
  int exitCode = 0;                      // 2 for a bad option, 0 after a request for help
};

// Options may have one or two dashes, a value after "=" or as the next argument; "--" or the first
// word without a dash ends them. Complaints and the option list go to err.
helperParse parseHelperOptions(const std::vector<std::string>& args, std::ostream& err);

}  // namespace ombrix::core
