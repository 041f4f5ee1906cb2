#include <iostream>

#include "helper/outbox/send_to.h"

namespace ombrix::helper {

// No message box on Linux: the text goes to standard error.
void showError(const std::string& text) { std::cerr << text << "\n" << std::flush; }

}  // namespace ombrix::helper
