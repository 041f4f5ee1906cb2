#include "platform/process.h"

#include <memory>
#include <string>

#include "platform/program_search.h"
#include "platform/spawned_child.h"

namespace ombrix::platform {

runResult runProgram(const Context& ctx, const std::string& program, const std::vector<std::string>& args,
                     runOptions options) {
  return runProgramWith(ctx, program, args, options, systemProgramSearch(), spawnChild);
}

std::optional<int> exitCode(const runResult& run) {
  if (run.status) return 0;
  const Error& e = run.status.error();
  if (e.is(errorKind::exitStatus)) return e.code();
  return std::nullopt;
}

programRunner systemProgramRunner() {
  return [](const Context& ctx, const std::string& program, const std::vector<std::string>& args) {
    return runProgram(ctx, program, args);
  };
}

runResult runProgramWith(const Context& ctx, const std::string& program, const std::vector<std::string>& args,
                         runOptions options, const programSearch& search, const childStarter& start) {
  runResult res;
  auto exe = lookPath(program, search);
  if (!exe) {
    res.status = fail(exe.error());
    return res;
  }
  if (ctx.cancelled()) {
    res.status = fail(ctx.err());
    return res;
  }

  spawnRequest req{*exe, {program}, options};
  req.argv.insert(req.argv.end(), args.begin(), args.end());
  auto spawned = start(req);
  if (!spawned) {
    // Go's wording: the program as named on Windows, the path that was executed on Linux.
    std::string what = search.windows ? "exec: \"" + program + "\"" : "fork/exec " + *exe;
    res.status = failWrap(what, spawned.error());
    return res;
  }
  // Shared with the cancel callback, which may still be running on another thread after we return.
  std::shared_ptr<spawnedChild> child = std::move(*spawned);
  auto reg = ctx.onCancel([child] { child->kill(); });

  char buf[16384];
  while (size_t n = child->read(buf)) res.output.append(buf, n);
  childExit exit = child->wait();
  reg.reset();

  if (exit.killed) {
    res.status = fail(ctx.err());
  } else if (!exit.signal.empty()) {
    res.status = fail("signal: " + exit.signal);
  } else if (exit.code != 0) {
    res.status = fail("exit status " + std::to_string(exit.code), exit.code, errorKind::exitStatus);
  }
  return res;
}

}  // namespace ombrix::platform
