#include "platform/process.h"

#include <windows.h>

#include <memory>
#include <mutex>
#include <optional>

#include "base/strings.h"
#include "platform/cmdline.h"
#include "platform/scoped.h"
#include "platform/sys_error.h"

namespace ombrix::platform {
namespace {

bool isFile(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring envVar(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring v(n, L'\0');
  n = GetEnvironmentVariableW(name, v.data(), n);
  v.resize(n);
  return v;
}

std::vector<std::wstring> splitList(const std::wstring& s) {
  std::vector<std::wstring> out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find(L';', start);
    if (end == std::wstring::npos) end = s.size();
    if (end > start) out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool hasExtension(const std::wstring& name) {
  auto slash = name.find_last_of(L"\\/");
  auto dot = name.find_last_of(L'.');
  return dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash);
}

// The program as the search path finds it, trying the executable extensions when it has none.
Result<std::wstring> lookPath(const std::string& program) {
  std::wstring name = widen(program);
  std::vector<std::wstring> exts;
  if (hasExtension(name)) exts.push_back(L"");
  auto pathext = splitList(envVar(L"PATHEXT"));
  if (pathext.empty()) pathext = {L".com", L".exe", L".bat", L".cmd"};
  for (auto& e : pathext) exts.push_back(e);
  auto tryDir = [&](const std::wstring& base) -> std::optional<std::wstring> {
    for (auto& e : exts)
      if (isFile(base + e)) return base + e;
    return std::nullopt;
  };
  if (name.find_first_of(L"\\/:") != std::wstring::npos) {
    if (auto p = tryDir(name)) return *p;
    return fail("exec: \"" + program + "\": file does not exist", ERROR_FILE_NOT_FOUND);
  }
  for (auto& dir : splitList(envVar(L"PATH"))) {
    std::wstring base = dir;
    if (base.back() != L'\\' && base.back() != L'/') base += L'\\';
    if (auto p = tryDir(base + name)) return *p;
  }
  return fail("exec: \"" + program + "\": executable file not found in %PATH%", ERROR_FILE_NOT_FOUND);
}

scopedHandle openNul() {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return scopedHandle(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                  OPEN_EXISTING, 0, nullptr));
}

}  // namespace

runResult runProgram(const Context& ctx, const std::string& program, const std::vector<std::string>& args,
                     runOptions options) {
  runResult res;
  auto exe = lookPath(program);
  if (!exe) {
    res.status = fail(exe.error());
    return res;
  }
  if (ctx.cancelled()) {
    res.status = fail(ctx.err());
    return res;
  }

  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, &sa, 0)) {
    res.status = fail(lastSystemError("pipe"));
    return res;
  }
  scopedHandle readEnd(r), writeEnd(w);
  SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
  scopedHandle nul = openNul();

  // Only these handles reach the child, even while other threads start programs of their own.
  HANDLE inherit[3];
  DWORD inheritCount = 0;
  inherit[inheritCount++] = writeEnd.get();
  if (nul.valid()) inherit[inheritCount++] = nul.get();
  SIZE_T attrSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::vector<char> attrBuf(attrSize);
  auto attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  bool haveAttrs = InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize) &&
                   UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                             inheritCount * sizeof(HANDLE), nullptr, nullptr);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = nul.get();
  si.StartupInfo.hStdOutput = writeEnd.get();
  si.StartupInfo.hStdError = options.stdoutOnly ? nul.get() : writeEnd.get();
  if (haveAttrs) si.lpAttributeList = attrs;

  std::vector<std::string> all{narrow(*exe)};
  all.insert(all.end(), args.begin(), args.end());
  std::wstring cmdline = widen(joinWindowsCommandLine(all));
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | (haveAttrs ? EXTENDED_STARTUPINFO_PRESENT : 0);
  if (options.noWindowFlag) flags |= CREATE_NO_WINDOW;
  PROCESS_INFORMATION pi{};
  BOOL created = CreateProcessW(exe->c_str(), cmdline.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                &si.StartupInfo, &pi);
  if (haveAttrs) DeleteProcThreadAttributeList(attrs);
  if (!created) {
    res.status = fail(lastSystemError("exec: \"" + program + "\""));
    return res;
  }
  scopedHandle process(pi.hProcess);
  scopedHandle thread(pi.hThread);
  // A job holds the programs it starts too, so a kill reaches them all and the pipe closes.
  scopedHandle job(CreateJobObjectW(nullptr, nullptr));
  if (job.valid() && !AssignProcessToJobObject(job.get(), process.get())) job.reset();
  ResumeThread(thread.get());
  thread.reset();
  writeEnd.reset();

  // Shared with the cancel callback, which may still be running on another thread after we return.
  struct killState {
    std::mutex mu;
    HANDLE process = nullptr;
    HANDLE job = nullptr;
    bool finished = false;
    bool killed = false;
  };
  auto ks = std::make_shared<killState>();
  ks->process = process.get();
  ks->job = job.get();
  auto reg = ctx.onCancel([ks] {
    std::lock_guard lock(ks->mu);
    if (ks->finished) return;
    if (!ks->job || !TerminateJobObject(ks->job, 1)) TerminateProcess(ks->process, 1);
    ks->killed = true;
  });

  char buf[16384];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(readEnd.get(), buf, sizeof buf, &n, nullptr) || n == 0) break;
    res.output.append(buf, n);
  }
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  bool wasKilled;
  {
    std::lock_guard lock(ks->mu);
    ks->finished = true;  // before the handle is closed
    wasKilled = ks->killed;
  }
  reg.reset();
  if (wasKilled) {
    res.status = fail(ctx.err());
  } else if (code != 0) {
    res.status = fail("exit status " + std::to_string(code), static_cast<int>(code));
  }
  return res;
}

Result<std::string> ownExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return fail(lastSystemError("GetModuleFileName"));
    if (n < buf.size()) {
      buf.resize(n);
      return narrow(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

uint32_t ownProcessId() { return GetCurrentProcessId(); }

}  // namespace ombrix::platform
