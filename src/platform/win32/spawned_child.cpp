#include "platform/spawned_child.h"

#include <windows.h>

#include <mutex>

#include "base/strings.h"
#include "platform/cmdline.h"
#include "platform/environment.h"
#include "platform/path.h"
#include "platform/program_search.h"
#include "platform/scoped.h"
#include "platform/sys_error.h"

namespace ombrix::platform {
namespace {

class winChild final : public spawnedChild {
 public:
  winChild(scopedHandle process, scopedHandle job, scopedHandle output)
      : process_(std::move(process)), job_(std::move(job)), output_(std::move(output)) {}

  size_t read(std::span<char> buffer) override {
    DWORD n = 0;
    // Caps one read at 1 GiB so that the size fits a DWORD; the caller gets the rest from later
    // reads.
    DWORD want = buffer.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(buffer.size());
    if (!ReadFile(output_.get(), buffer.data(), want, &n, nullptr)) return 0;  // broken pipe: all writers gone
    return n;
  }

  // Output should be drained before or during this call, since a child blocked on a full pipe
  // never exits.
  childExit wait() override {
    WaitForSingleObject(process_.get(), INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    childExit out;
    out.code = static_cast<int>(code);
    // The lock is taken only after the long wait; held earlier, it would keep kill() from ending
    // the process being waited for.
    std::lock_guard lock(mu_);
    finished_ = true;
    out.killed = killed_;
    return out;
  }

  void kill() override {
    std::lock_guard lock(mu_);
    if (finished_) return;
    // Falls back to the process alone when there is no job or the job cannot be ended; programs
    // that the child started then live on.
    if (!job_ || !TerminateJobObject(job_.get(), 1)) TerminateProcess(process_.get(), 1);
    killed_ = true;
  }

 private:
  scopedHandle process_;
  scopedHandle job_;  // holds what the child starts too, so a kill reaches them all and the pipe closes
  scopedHandle output_;
  std::mutex mu_;
  bool finished_ = false;
  bool killed_ = false;
};

// False for directories and for paths whose attributes cannot be read, missing ones included.
bool isFile(const std::string& path) {
  DWORD a = GetFileAttributesW(toPath(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

scopedHandle openNul() {
  // TRUE makes the handle inheritable, which a standard handle for the child must be.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return scopedHandle(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                  OPEN_EXISTING, 0, nullptr));
}

// Only the listed handles reach the child, even while other threads start programs of their own.
class inheritList {
 public:
  explicit inheritList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    buf_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buf_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      error_ = static_cast<int>(GetLastError());
      return;
    }
    list_ = list;
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      error_ = static_cast<int>(GetLastError());
      DeleteProcThreadAttributeList(list_);
      list_ = nullptr;
    }
  }
  ~inheritList() {
    if (list_) DeleteProcThreadAttributeList(list_);
  }
  inheritList(const inheritList&) = delete;
  inheritList& operator=(const inheritList&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }
  int error() const { return error_; }  // why there is no list

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> buf_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  int error_ = 0;
};

}  // namespace

programSearch systemProgramSearch() {
  return {true, environmentVariable("PATH"), windowsExtensions(environmentVariable("PATHEXT")), isFile};
}

Result<std::unique_ptr<spawnedChild>> spawnChild(const spawnRequest& request) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  scopedHandle readEnd, writeEnd;
  if (!CreatePipe(readEnd.receive(), writeEnd.receive(), &sa, 0)) return fail(lastSystemError("pipe"));
  SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
  scopedHandle nul = openNul();

  std::vector<HANDLE> inherited{writeEnd.get()};
  if (nul.valid()) inherited.push_back(nul.get());
  inheritList attrs(inherited);
  // Without the list the child would inherit every inheritable handle of the process: no start then.
  if (!attrs.get()) return fail(systemError("handle list", attrs.error()));

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = nul.valid() ? nul.get() : nullptr;
  si.StartupInfo.hStdOutput = writeEnd.get();
  si.StartupInfo.hStdError = request.options.stdoutOnly ? si.StartupInfo.hStdInput : writeEnd.get();
  si.lpAttributeList = attrs.get();

  // The command line names the program by its full path, then the arguments, quoted as CreateProcess expects.
  std::vector<std::string> all{request.executable};
  all.insert(all.end(), request.argv.begin() + (request.argv.empty() ? 0 : 1), request.argv.end());
  std::wstring cmdline = widen(joinWindowsCommandLine(all));
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT;
  if (request.options.noWindowFlag) flags |= CREATE_NO_WINDOW;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(toPath(request.executable).c_str(), cmdline.data(), nullptr, nullptr, TRUE, flags, nullptr,
                      nullptr, &si.StartupInfo, &pi))
    return fail(lastSystemError(""));
  scopedHandle process(pi.hProcess), thread(pi.hThread);
  scopedHandle job(CreateJobObjectW(nullptr, nullptr));
  if (job.valid() && !AssignProcessToJobObject(job.get(), process.get())) job.reset();
  ResumeThread(thread.get());
  writeEnd.reset();  // the child's copy is the only writer left
  return std::unique_ptr<spawnedChild>(std::make_unique<winChild>(std::move(process), std::move(job), std::move(readEnd)));
}

}  // namespace ombrix::platform
