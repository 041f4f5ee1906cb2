#include "helper/run_helper.h"

#include <cstdlib>
#include <memory>

#include "base/task_group.h"
#include "helper/helper_info.h"
#include "helper/fs_path.h"
#include "platform/files.h"
#include "helper/user_env.h"
#include "helper/user_log.h"
#include "helper/watch_parent.h"
#include "http/server.h"
#include "platform/coverage.h"

namespace ombrix::helper {

Status runHelper(const helperOptions& start, helperWiring wiring, const Context& ctx) {
  const Clock& clock = wiring.clock ? *wiring.clock : SystemClock::instance();

  auto opened = openUserLogger(wiring.folder);
  std::shared_ptr<Logger> logOwner = opened.log;  // the background tasks keep it as long as they run
  Logger& log = *logOwner;
  auto record = std::make_unique<userHelper>(
      helperDeps{start.token, log, clock, wiring.shell, [] { return userEnv("USERNAME"); }, wiring.folder});

  if (start.port < 1 || start.port > 65535) {
    opened.close();
    return fail("listen tcp 127.0.0.1:" + std::to_string(start.port) + ": invalid port");
  }
  auto handler = helperRoutes(*record, wiring.routes);
  if (!handler) {
    opened.close();
    return fail(handler.error());
  }
  http::serverOptions options;
  options.readHeaderTimeout = std::chrono::seconds(10);
  options.log = &log;
  options.logPrefix = "helper: ";
  auto server = std::make_unique<http::Server>(*handler, options);
  auto bound = server->listen("127.0.0.1", static_cast<uint16_t>(start.port));
  if (!bound) {
    opened.close();
    return fail(bound.error());
  }

  // Bound, so no other helper serves from this folder now: what the record names was left by one that
  // ended mid-upload.
  // The drops it left open go on under their ids, so that the Mac resumes a file it was sending.
  if (auto restored = record->restoreDrops(); !restored)
    log.Printf("helper: open drops: {}", restored.error().text());
  else if (*restored > 0)
    log.Printf("helper: took over {} open drop(s) an earlier helper left", *restored);
  auto swept = record->removeLeftPartials();
  if (swept.removed > 0) log.Printf("helper: removed {} partial file(s) an earlier helper left", swept.removed);
  for (const auto& e : swept.errors) log.Printf("helper: partial files: {}", e.text());

  if (auto st = writeHelperInfo(platform::joinPath(wiring.folder, kHelperInfoName), start.port, start.token); !st)
    log.Printf("helper: could not save connection info for Send to: {}", st.error().text());

  // The background tasks and the watch on the agent end with the helper's serving, joined before the
  // log closes (a task that ends logs into it).
  taskGroup tasks(ctx);
  for (auto& task : wiring.tasks)
    if (!tasks.spawn([task = std::move(task), logOwner](const Context& c) { task(*logOwner, c); }))
      log.Printf("helper: no thread for a background task");
  auto watch = wiring.watchParent ? wiring.watchParent : watchParent;
  auto exitNow = wiring.exitNow ? wiring.exitNow : [] {
    platform::flushCoverage();
    std::_Exit(0);
  };
  (void)tasks.spawn([watch, exitNow, parent = start.parent, logOwner](const Context& c) {
    watch(c, parent, [logOwner, exitNow] {
      logOwner->Printf("helper: agent stopped; exiting");
      exitNow();
    });
  });

  log.Printf("helper: listening on 127.0.0.1:{}", *bound);
  Status served = server->serve(ctx);
  tasks.wait();
  opened.close();
  return served;
}

}  // namespace ombrix::helper
