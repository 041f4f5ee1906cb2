#include "platform/process_list.h"

#include <windows.h>
#include <tlhelp32.h>
#include <winternl.h>

#include "base/strings.h"
#include "platform/cmdline.h"
#include "platform/scoped.h"
#include "platform/sys_error.h"

namespace ombrix::platform {
namespace {

// A short read counts as failure, so callers never use a partly filled structure.
bool readRemote(HANDLE process, const void* at, void* into, size_t size) {
  SIZE_T got = 0;
  return ReadProcessMemory(process, at, into, size, &got) && got == size;
}

class winProcess final : public openedProcess {
 public:
  explicit winProcess(HANDLE h) : h_(h) {}

  Result<std::string> imagePath() override {
    // 32768 characters is about the longest path Windows supports, so one call is enough. It takes
    // the capacity in n and puts back the length without the terminator.
    std::wstring buf(32768, L'\0');
    DWORD n = static_cast<DWORD>(buf.size());
    if (!QueryFullProcessImageNameW(h_.get(), 0, buf.data(), &n)) return fail(lastSystemError("query image name"));
    buf.resize(n);
    return narrow(buf);
  }

  // Windows keeps a process's command line only in the process's own memory: its PEB points to its
  // parameters block, which holds it. (The query class that returns it directly is missing before
  // Windows 8.1 and under Wine.)
  Result<std::vector<std::string>> arguments() override {
    // The handle in h_ was opened without the right to read memory, so a second one is opened by
    // id. The id cannot pass to another process meanwhile, because h_ is still open.
    scopedHandle reader(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, GetProcessId(h_.get())));
    if (!reader) return fail(lastSystemError("open process for reading"));
    PROCESS_BASIC_INFORMATION basic{};
    ULONG got = 0;
    if (NtQueryInformationProcess(reader.get(), ProcessBasicInformation, &basic, sizeof basic, &got) != 0 ||
        !basic.PebBaseAddress)
      return fail("query process information");
    PEB peb{};
    RTL_USER_PROCESS_PARAMETERS params{};
    if (!readRemote(reader.get(), basic.PebBaseAddress, &peb, sizeof peb) || !peb.ProcessParameters ||
        !readRemote(reader.get(), peb.ProcessParameters, &params, sizeof params))
      return fail(lastSystemError("read process parameters"));
    const UNICODE_STRING& line = params.CommandLine;
    if (line.Length == 0 || !line.Buffer) return std::vector<std::string>{};
    // Length counts bytes and leaves out a terminator: 20 bytes make 10 characters.
    std::wstring text(line.Length / sizeof(wchar_t), L'\0');
    if (!readRemote(reader.get(), line.Buffer, text.data(), text.size() * sizeof(wchar_t)))
      return fail(lastSystemError("read command line"));
    auto words = splitWindowsCommandLine(narrow(text));
    // The first word is the program itself, which is not an argument.
    if (!words.empty()) words.erase(words.begin());
    return words;
  }

  Status terminate(uint32_t exitCode) override {
    if (!TerminateProcess(h_.get(), exitCode)) return fail(lastSystemError("terminate"));
    return ok();
  }

 private:
  scopedHandle h_;
};

Result<std::vector<processEntry>> snapshotProcesses() {
  scopedHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap.valid()) return fail(lastSystemError("process snapshot"));
  std::vector<processEntry> out;
  PROCESSENTRY32W pe{};
  pe.dwSize = sizeof pe;
  if (!Process32FirstW(snap.get(), &pe)) return out;
  do {
    out.push_back({pe.th32ProcessID, pe.th32ParentProcessID, narrow(pe.szExeFile)});
  } while (Process32NextW(snap.get(), &pe));
  return out;
}

Result<std::unique_ptr<openedProcess>> openProcess(uint32_t pid) {
  HANDLE h = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!h) return fail(lastSystemError("open process " + std::to_string(pid)));
  return std::unique_ptr<openedProcess>(std::make_unique<winProcess>(h));
}

}  // namespace

processTableOps systemProcessTableOps() { return {snapshotProcesses, openProcess}; }

}  // namespace ombrix::platform
