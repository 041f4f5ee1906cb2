#include "platform/session.h"

#include <windows.h>
#include <userenv.h>
#include <wtsapi32.h>

#include <cwchar>
#include <mutex>
#include <vector>

#include "base/strings.h"
#include "platform/environment.h"
#include "platform/scoped.h"
#include "platform/session_environment.h"
#include "platform/sys_error.h"
#include "platform/win32/failable_calls.h"

namespace ombrix::platform {

struct Token::native {
  scopedHandle h;
};

struct ChildProcess::native {
  scopedHandle h;
};

// The deleters are defined here because native is a complete type only in this file.
void Token::nativeDelete::operator()(native* n) const noexcept { delete n; }
void ChildProcess::nativeDelete::operator()(native* n) const noexcept { delete n; }

// A wait of zero only polls: it times out while the process still runs. With no process the answer
// is false.
bool ChildProcess::alive() { return n_ && WaitForSingleObject(n_->h.get(), 0) == WAIT_TIMEOUT; }

// Gives 259, STILL_ACTIVE, while the process runs, and 0 when there is no process or the query
// fails, so check alive() first.
uint32_t ChildProcess::exitCode() {
  DWORD code = 0;
  if (!n_ || !GetExitCodeProcess(n_->h.get(), &code)) return 0;
  return code;
}

uint32_t ChildProcess::pid() const { return n_ ? GetProcessId(n_->h.get()) : 0; }

void ChildProcess::terminate(uint32_t code) {
  if (n_) TerminateProcess(n_->h.get(), code);
}

namespace {

std::unexpected<Error> lastError(const char* context) { return fail(lastSystemError(context)); }

Token wrapToken(scopedHandle h) { return Token(Token::nativeOwner(new Token::native{std::move(h)})); }

}  // namespace

// Gives 0xFFFFFFFF when no session is attached to the console, for instance during a switch
// between users.
uint32_t activeConsoleSessionId() { return WTSGetActiveConsoleSessionId(); }

Result<Token> userTokenForSession(uint32_t session) { return userTokenForSession(session, systemWin32SessionCallOps()); }

Result<Token> userTokenForSession(uint32_t session, const win32SessionCallOps& calls) {
  scopedHandle h;
  if (!calls.queryUserToken(session, h.receive())) {
    Error e = lastSystemError("user token");
    if (e.code() == ERROR_NO_TOKEN) e = std::move(e).withKind(errorKind::nobodySignedIn);
    return fail(std::move(e));
  }
  return wrapToken(std::move(h));
}

Result<Token> systemTokenForSession(uint32_t session) {
  scopedHandle own;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, own.receive())) return lastError("own token");
  scopedHandle copy;
  // A process's own token cannot be moved to another session while in use, so a copy is changed.
  // It must be a primary token to start a process with.
  if (!DuplicateTokenEx(own.get(), MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary, copy.receive()))
    return lastError("token copy");
  DWORD id = session;
  if (!SetTokenInformation(copy.get(), TokenSessionId, &id, sizeof id)) return lastError("token session");
  return wrapToken(std::move(copy));
}

// The first call makes the job. Its outcome, good or bad, is kept, so later calls return the same
// job or the same error without trying again.
Result<void*> childJob() {
  static std::once_flag once;
  static HANDLE job = nullptr;
  static Error jobErr;
  std::call_once(once, [] {
    scopedHandle h(CreateJobObjectW(nullptr, nullptr));
    if (!h) {
      jobErr = lastSystemError("");
      return;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    // Ends every process in the job when its last handle closes, even if this process crashes.
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(h.get(), JobObjectExtendedLimitInformation, &info, sizeof info)) {
      jobErr = lastSystemError("");
      return;
    }
    // Never closed: the system closes it when the agent ends, and that ends every process in it.
    job = h.release();
  });
  if (!job) return fail(jobErr);
  return static_cast<void*>(job);
}

// Tells whether a failed start means that the file is missing, denied or not a program for this
// machine. Other codes give false.
bool cannotRunCode(int systemCode) {
  switch (systemCode) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_FORMAT:
    case ERROR_INVALID_EXE_SIGNATURE:
    case ERROR_EXE_MARKED_INVALID:
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
      return true;
    default:
      return false;
  }
}

namespace {

// The user's environment block with the display variables joined; "NAME=value\0...\0\0".
std::wstring sessionEnvironment(const wchar_t* block) {
  std::vector<std::string> entries;
  // Each step skips one string and its terminator: from "A=1" the pointer moves 4 characters. An
  // empty string ends the block.
  for (const wchar_t* p = block; *p; p += wcslen(p) + 1) entries.push_back(narrow(p));
  entries = withDisplayVariables(std::move(entries), environmentVariable, true);
  std::wstring out;
  for (const auto& e : entries) {
    out += widen(e);
    out += L'\0';
  }
  out += L'\0';
  return out;
}

}  // namespace

win32SessionCallOps systemWin32SessionCallOps() { return {::AssignProcessToJobObject, ::ResumeThread, ::WTSQueryUserToken}; }

Result<ChildProcess> startInSession(const Token& token, const std::string& commandLine) {
  return startInSession(token, commandLine, systemWin32SessionCallOps());
}

Result<ChildProcess> startInSession(const Token& token, const std::string& commandLine,
                                    const win32SessionCallOps& calls) {
  HANDLE tok = token.get() ? token.get()->h.get() : nullptr;
  std::wstring cmd = widen(commandLine);

  std::wstring envBlock;
  {
    scopedEnvironmentBlock env;
    if (!CreateEnvironmentBlock(env.receive(), tok, FALSE)) return lastError("environment");
    envBlock = sessionEnvironment(static_cast<const wchar_t*>(env.get()));
  }

  STARTUPINFOW si{};
  si.cb = sizeof si;
  wchar_t desktop[] = L"winsta0\\default";
  si.lpDesktop = desktop;

  PROCESS_INFORMATION pi{};
  if (!CreateProcessAsUserW(tok, nullptr, cmd.data(), nullptr, nullptr, FALSE,
                            CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, envBlock.data(), nullptr, &si,
                            &pi))
    return fail(startFailure(lastSystemError("start")));
  scopedHandle process(pi.hProcess), thread(pi.hThread);
  // A process created suspended that never ran is ended before its handles close.
  auto discard = [&] { TerminateProcess(process.get(), 1); };

  auto job = childJob();
  if (!job) {
    discard();
    return failWrap("job", job.error());
  }
  if (!calls.assignProcessToJobObject(static_cast<HANDLE>(*job), process.get())) {
    auto err = lastError("job");
    discard();
    return err;
  }
  if (calls.resumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    auto err = lastError("resume");
    discard();
    return err;
  }
  return ChildProcess(ChildProcess::nativeOwner(new ChildProcess::native{std::move(process)}));
}

}  // namespace ombrix::platform
