// Windows measurements: pdh.dll and the kernel32 functions loaded by name from the system folder,
// the disk of drive C:, and the processor and display adapter names from the registry.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "base/strings.h"
#include "platform/registry.h"
#include "platform/scoped.h"
#include "platform/win32/module_function.h"
#include "status/status.h"

namespace ombrix::status {
namespace {

// A DLL from the Windows system folder, never from the search path.
class systemModule {
 public:
  explicit systemModule(const wchar_t* name) {
    wchar_t dir[MAX_PATH];
    UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    std::wstring path(dir, n);
    path += L'\\';
    path += name;
    h_.reset(LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  }

  template <class F>
  F proc(const char* name) const {
    return platform::moduleFunction<F>(h_.get(), name);
  }

 private:
  platform::scopedModule h_;
};

uint64_t fileTimeValue(const FILETIME& t) {
  return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// MEMORYSTATUSEX as GlobalMemoryStatusEx fills it.
struct memoryStatusEx {
  uint32_t length;
  uint32_t memoryLoad;
  uint64_t totalPhys;
  uint64_t availPhys;
  uint64_t totalPageFile;
  uint64_t availPageFile;
  uint64_t totalVirtual;
  uint64_t availVirtual;
  uint64_t availExtendedVirtual;
};
static_assert(sizeof(memoryStatusEx) == 64);

// PDH_FMT_COUNTERVALUE_ITEM_W.
struct pdhCounterValue {
  DWORD status;
  union {
    LONG longValue;
    double doubleValue;
    LONGLONG largeValue;
    const char* ansiValue;
    const wchar_t* wideValue;
  };
};
struct pdhCounterValueItem {
  wchar_t* name;
  pdhCounterValue value;
};

constexpr LONG kPdhMoreData = static_cast<LONG>(0x800007D2);
constexpr DWORD kPdhFmtDouble = 0x200;

using pdhOpenQueryW = LONG(WINAPI*)(const wchar_t*, DWORD_PTR, HANDLE*);
using pdhAddEnglishCounterW = LONG(WINAPI*)(HANDLE, const wchar_t*, DWORD_PTR, HANDLE*);
using pdhCollectQueryData = LONG(WINAPI*)(HANDLE);
using pdhGetFormattedCounterArrayW = LONG(WINAPI*)(HANDLE, DWORD, DWORD*, DWORD*, pdhCounterValueItem*);
using pdhCloseQuery = LONG(WINAPI*)(HANDLE);
using getSystemTimesFn = BOOL(WINAPI*)(FILETIME*, FILETIME*, FILETIME*);
using globalMemoryStatusExFn = BOOL(WINAPI*)(memoryStatusEx*);
using getTickCount64Fn = ULONGLONG(WINAPI*)();

struct pdhFunctions {
  pdhOpenQueryW open = nullptr;
  pdhAddEnglishCounterW add = nullptr;
  pdhCollectQueryData collect = nullptr;
  pdhGetFormattedCounterArrayW formatted = nullptr;
  pdhCloseQuery close = nullptr;
};

// One open pdh query; PdhCloseQuery also frees its counters. It keeps pdh.dll loaded while it is open.
class pdhQuery final : public counterQuery {
 public:
  pdhQuery(std::shared_ptr<const void> module, const pdhFunctions& f, HANDLE q)
      : module_(std::move(module)), f_(f), q_(q) {}
  ~pdhQuery() override { f_.close(q_); }
  pdhQuery(const pdhQuery&) = delete;
  pdhQuery& operator=(const pdhQuery&) = delete;

  counterHandle addCounter(std::string_view path) override {
    HANDLE c = nullptr;
    std::wstring wide = widen(path);
    if (f_.add(q_, wide.c_str(), 0, &c) != 0) return 0;
    return reinterpret_cast<counterHandle>(c);
  }

  void collect() override { f_.collect(q_); }

  std::optional<std::vector<double>> counterValues(counterHandle counter) override {
    HANDLE c = reinterpret_cast<HANDLE>(counter);
    DWORD size = 0, count = 0;
    if (f_.formatted(c, kPdhFmtDouble, &size, &count, nullptr) != kPdhMoreData || size == 0) return std::nullopt;
    // Aligned for the items; the names they point to live in the same buffer.
    std::vector<uint64_t> buf((size + sizeof(uint64_t) - 1) / sizeof(uint64_t));
    auto* items = reinterpret_cast<pdhCounterValueItem*>(buf.data());
    if (f_.formatted(c, kPdhFmtDouble, &size, &count, items) != 0) return std::nullopt;
    std::vector<double> out;
    for (DWORD i = 0; i < count; ++i)
      if (items[i].value.status == 0) out.push_back(items[i].value.doubleValue);
    return out;
  }

 private:
  std::shared_ptr<const void> module_;
  pdhFunctions f_;
  HANDLE q_;
};

constexpr const char* kDisplayClass = "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-08002be10318}";

// The functions loaded by name, and the modules they live in, shared by the copies of the ops.
class windowsSystem : public std::enable_shared_from_this<windowsSystem> {
 public:
  using systemTimes = statusPlatformOps::systemTimes;
  using memory = statusPlatformOps::memory;
  using disk = statusPlatformOps::disk;

  windowsSystem()
      : kernel32_(L"kernel32.dll"),
        pdhModule_(L"pdh.dll"),
        getSystemTimes_(kernel32_.proc<getSystemTimesFn>("GetSystemTimes")),
        globalMemoryStatusEx_(kernel32_.proc<globalMemoryStatusExFn>("GlobalMemoryStatusEx")),
        getTickCount64_(kernel32_.proc<getTickCount64Fn>("GetTickCount64")),
        pdh_{pdhModule_.proc<pdhOpenQueryW>("PdhOpenQueryW"), pdhModule_.proc<pdhAddEnglishCounterW>("PdhAddEnglishCounterW"),
             pdhModule_.proc<pdhCollectQueryData>("PdhCollectQueryData"),
             pdhModule_.proc<pdhGetFormattedCounterArrayW>("PdhGetFormattedCounterArrayW"),
             pdhModule_.proc<pdhCloseQuery>("PdhCloseQuery")} {}

  std::optional<systemTimes> getSystemTimes() const {
    if (!getSystemTimes_) return std::nullopt;
    FILETIME idle{}, kernel{}, user{};
    if (!getSystemTimes_(&idle, &kernel, &user)) return std::nullopt;
    return systemTimes{fileTimeValue(idle), fileTimeValue(kernel), fileTimeValue(user)};
  }

  std::optional<memory> memoryStatus() const {
    if (!globalMemoryStatusEx_) return std::nullopt;
    memoryStatusEx m{};
    m.length = sizeof m;
    if (!globalMemoryStatusEx_(&m)) return std::nullopt;
    return memory{m.totalPhys, m.availPhys};
  }

  // Always drive C:, whatever drive Windows or the agent lives on.
  static std::optional<disk> diskSpace() {
    ULARGE_INTEGER freeToCaller{}, total{}, totalFree{};
    if (!GetDiskFreeSpaceExW(L"C:\\", &freeToCaller, &total, &totalFree)) return std::nullopt;
    return disk{freeToCaller.QuadPart, total.QuadPart};
  }

  uint64_t tickCount64() const { return getTickCount64_ ? getTickCount64_() : 0; }

  // Without pdh.dll there is no query: no GPU and no temperature, the rest keeps working.
  std::unique_ptr<counterQuery> openQuery() const {
    if (!pdh_.open || !pdh_.add || !pdh_.collect || !pdh_.formatted || !pdh_.close) return nullptr;
    HANDLE q = nullptr;
    if (pdh_.open(nullptr, 0, &q) != 0) return nullptr;
    return std::make_unique<pdhQuery>(shared_from_this(), pdh_, q);
  }

  static std::string processorNameString() {
    return platform::registryString("HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", "ProcessorNameString")
        .value_or("");
  }

  static std::vector<std::string> displayAdapterDescriptions() {
    auto names = platform::registrySubkeys(kDisplayClass);
    if (!names) return {};
    std::vector<std::string> out;
    for (const auto& n : *names) {
      std::string key = std::string(kDisplayClass) + "\\" + n;
      if (!platform::registryKeyReadable(key)) continue;
      out.push_back(platform::registryString(key, "DriverDesc").value_or(""));
    }
    return out;
  }

 private:
  systemModule kernel32_;
  systemModule pdhModule_;
  getSystemTimesFn getSystemTimes_;
  globalMemoryStatusExFn globalMemoryStatusEx_;
  getTickCount64Fn getTickCount64_;
  pdhFunctions pdh_;
};

}  // namespace

statusPlatformOps systemStatusPlatformOps() {
  auto sys = std::make_shared<windowsSystem>();
  statusPlatformOps ops;
  ops.getSystemTimes = [sys] { return sys->getSystemTimes(); };
  ops.memoryStatus = [sys] { return sys->memoryStatus(); };
  ops.diskSpace = [] { return windowsSystem::diskSpace(); };
  ops.tickCount64 = [sys] { return sys->tickCount64(); };
  ops.openQuery = [sys] { return sys->openQuery(); };
  ops.processorNameString = [] { return windowsSystem::processorNameString(); };
  ops.displayAdapterDescriptions = [] { return windowsSystem::displayAdapterDescriptions(); };
  return ops;
}

}  // namespace ombrix::status
