#include "platform/process_list.h"

#include <windows.h>
#include <tlhelp32.h>

#include "base/strings.h"
#include "platform/scoped.h"
#include "platform/sys_error.h"

namespace ombrix::platform {
namespace {

class winProcess final : public openedProcess {
 public:
  explicit winProcess(HANDLE h) : h_(h) {}

  Result<std::string> imagePath() override {
    std::wstring buf(32768, L'\0');
    DWORD n = static_cast<DWORD>(buf.size());
    if (!QueryFullProcessImageNameW(h_.get(), 0, buf.data(), &n)) return fail(lastSystemError("query image name"));
    buf.resize(n);
    return narrow(buf);
  }

  Status terminate(uint32_t exitCode) override {
    if (!TerminateProcess(h_.get(), exitCode)) return fail(lastSystemError("terminate"));
    return ok();
  }

 private:
  scopedHandle h_;
};

class winTable final : public processTable {
 public:
  Result<std::vector<processEntry>> snapshot() override {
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

  Result<std::unique_ptr<openedProcess>> open(uint32_t pid) override {
    HANDLE h = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) return fail(lastSystemError("open process " + std::to_string(pid)));
    return std::unique_ptr<openedProcess>(std::make_unique<winProcess>(h));
  }
};

}  // namespace

processTable& systemProcessTable() {
  static winTable table;
  return table;
}

}  // namespace ombrix::platform
