// The commands of ombrix-mac, each a call or a few calls to the Box API.
#pragma once

#include "base/error.h"
#include "cli.h"

namespace ombrix::mac {

// Runs the command; a failure carries the text to print (the box's own words where it gave some).
Status runCommand(const invocation& inv);

}  // namespace ombrix::mac
