/*
 * Remembers the latest message under a lock and logs changes.
 */
#include "shared/error_note.h"

namespace ombrix {

void errorNote::note(const std::string& message) {
  bool changed;
  {
    std::lock_guard lock(mu_);
    changed = message != last_;
    last_ = message;
  }
  // Logged outside the lock, so last() need not wait for the write.
  if (changed) log_.Printf("error: {}", message);
}

std::string errorNote::last() const {
  std::lock_guard lock(mu_);
  return last_;
}

}  // namespace ombrix
