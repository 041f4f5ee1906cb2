#include "host/start_remedy.h"

namespace ombrix::host {

startRemedy remedyFor(const failedStart& f) {
  if (!f.cannotRun || f.path.empty()) return startRemedy::none;
  if (f.path == f.copyPath) return f.canRewriteCopy && !f.copyRewritten ? startRemedy::rewriteCopy : startRemedy::none;
  // Anything else that runs is an installed update.
  return f.canSetAsideUpdate && f.setAside != f.path ? startRemedy::setAsideUpdate : startRemedy::none;
}

}  // namespace ombrix::host
