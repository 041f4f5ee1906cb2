#include "platform/session.h"

#include <windows.h>
#include <userenv.h>
#include <wtsapi32.h>

#include <mutex>
#include <system_error>

#include "base/strings.h"

namespace ombrix::platform {

struct Token::native {
  HANDLE h = nullptr;
  ~native() {
    if (h) CloseHandle(h);
  }
};

struct ChildProcess::native {
  HANDLE h = nullptr;
  ~native() {
    if (h) CloseHandle(h);
  }
};

Token::Token() = default;
Token::Token(std::unique_ptr<native> n) : n_(std::move(n)) {}
Token::Token(Token&&) noexcept = default;
Token& Token::operator=(Token&&) noexcept = default;
Token::~Token() = default;

ChildProcess::ChildProcess() = default;
ChildProcess::ChildProcess(std::unique_ptr<native> n) : n_(std::move(n)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

bool ChildProcess::alive() { return n_ && WaitForSingleObject(n_->h, 0) == WAIT_TIMEOUT; }

uint32_t ChildProcess::exitCode() {
  DWORD code = 0;
  if (!n_ || !GetExitCodeProcess(n_->h, &code)) return 0;
  return code;
}

uint32_t ChildProcess::pid() const { return n_ ? GetProcessId(n_->h) : 0; }

void ChildProcess::terminate(uint32_t code) {
  if (n_) TerminateProcess(n_->h, code);
}

namespace {

Error systemError() {
  DWORD e = GetLastError();
  return Error(std::string(trimSpace(std::system_category().message(static_cast<int>(e)))), static_cast<int>(e));
}

std::unexpected<Error> lastError(const char* context) { return failWrap(context, systemError()); }

Token wrapToken(HANDLE h) {
  auto n = std::make_unique<Token::native>();
  n->h = h;
  return Token(std::move(n));
}

// Environment blocks are released on every way out.
struct environmentBlock {
  void* p = nullptr;
  ~environmentBlock() {
    if (p) DestroyEnvironmentBlock(p);
  }
};

// Ends a process that was created suspended and never ran, closing both its handles.
void discard(PROCESS_INFORMATION& pi) {
  TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

}  // namespace

uint32_t activeConsoleSessionId() { return WTSGetActiveConsoleSessionId(); }

Result<Token> userTokenForSession(uint32_t session) {
  HANDLE h = nullptr;
  if (!WTSQueryUserToken(session, &h)) return lastError("user token");
  return wrapToken(h);
}

Result<Token> systemTokenForSession(uint32_t session) {
  HANDLE own = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &own)) return lastError("own token");
  Token ownToken = wrapToken(own);
  HANDLE copy = nullptr;
  if (!DuplicateTokenEx(own, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary, &copy))
    return lastError("token copy");
  Token copyToken = wrapToken(copy);
  DWORD id = session;
  if (!SetTokenInformation(copy, TokenSessionId, &id, sizeof id)) return lastError("token session");
  return copyToken;
}

Result<void*> childJob() {
  static std::once_flag once;
  static HANDLE job = nullptr;
  static Error jobErr;
  std::call_once(once, [] {
    HANDLE h = CreateJobObjectW(nullptr, nullptr);
    if (!h) {
      jobErr = systemError();
      return;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(h, JobObjectExtendedLimitInformation, &info, sizeof info)) {
      jobErr = systemError();
      CloseHandle(h);
      return;
    }
    // Never closed: the system closes it when the agent ends, and that ends every process in it.
    job = h;
  });
  if (!job) return fail(jobErr);
  return static_cast<void*>(job);
}

bool programCannotRun(const Error& startError) {
  if (!startError.text().starts_with("start: ")) return false;
  switch (startError.code()) {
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

Result<ChildProcess> startInSession(const Token& token, const std::string& commandLine) {
  HANDLE tok = token.get() ? token.get()->h : nullptr;
  std::wstring cmd = widen(commandLine);

  environmentBlock env;
  if (!CreateEnvironmentBlock(&env.p, tok, FALSE)) return lastError("environment");

  STARTUPINFOW si{};
  si.cb = sizeof si;
  wchar_t desktop[] = L"winsta0\\default";
  si.lpDesktop = desktop;

  PROCESS_INFORMATION pi{};
  if (!CreateProcessAsUserW(tok, nullptr, cmd.data(), nullptr, nullptr, FALSE,
                            CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, env.p, nullptr, &si,
                            &pi))
    return lastError("start");

  auto job = childJob();
  if (!job) {
    discard(pi);
    return failWrap("job", job.error());
  }
  if (!AssignProcessToJobObject(static_cast<HANDLE>(*job), pi.hProcess)) {
    auto err = lastError("job");
    discard(pi);
    return err;
  }
  if (ResumeThread(pi.hThread) == static_cast<DWORD>(-1)) {
    auto err = lastError("resume");
    discard(pi);
    return err;
  }
  CloseHandle(pi.hThread);
  auto n = std::make_unique<ChildProcess::native>();
  n->h = pi.hProcess;
  return ChildProcess(std::move(n));
}

}  // namespace ombrix::platform
