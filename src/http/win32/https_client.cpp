// The HTTPS client over WinHTTP: the system's certificate store, with the certificate chain and the
// host name checked (no SECURITY_FLAG_IGNORE_* is ever set). Calls are synchronous; cancelling the
// context closes the request handle, which ends a blocked call at once.
#include "http/https_client.h"

#include <windows.h>
#include <winhttp.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "base/strings.h"
#include "http/https_transfer.h"

namespace ombrix::http {

namespace {

struct internetClose {
  void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using internet = std::unique_ptr<void, internetClose>;

constexpr DWORD kChunkBytes = 256 * 1024;

// WinHTTP's own errors (12xxx) have their texts in winhttp.dll, not in the system's table.
std::string winhttpMessage(DWORD code) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (n && text) {
    out = narrow(std::wstring_view(text, n));
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
      out.pop_back();
  }
  if (text) LocalFree(text);
  if (out.empty()) out = fmt::format("winhttp error {}", code);
  return out;
}

// The request handle, closable once from either the transfer or the cancel callback.
class closableRequest {
 public:
  explicit closableRequest(HINTERNET h) : h_(h) {}
  ~closableRequest() { close(); }
  closableRequest(const closableRequest&) = delete;
  closableRequest& operator=(const closableRequest&) = delete;
  HINTERNET get() const { return h_; }
  void close() {
    std::lock_guard lock(mu_);
    if (h_ && !closed_) WinHttpCloseHandle(h_);
    closed_ = true;
  }

 private:
  std::mutex mu_;
  HINTERNET h_;
  bool closed_ = false;
};

std::optional<uint64_t> contentLength(HINTERNET req) {
  wchar_t buf[32];
  DWORD size = sizeof buf;
  if (!WinHttpQueryHeaders(req, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, buf, &size,
                           WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  uint64_t v = 0;
  size_t chars = size / sizeof(wchar_t);
  if (chars == 0) return std::nullopt;
  for (size_t i = 0; i < chars; i++) {
    if (buf[i] < L'0' || buf[i] > L'9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(buf[i] - L'0');
  }
  return v;
}

Header responseHeader(HINTERNET req) {
  Header h;
  DWORD size = 0;
  WinHttpQueryHeaders(req, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                      &size, WINHTTP_NO_HEADER_INDEX);
  if (size == 0 || size > (1u << 20)) return h;
  std::vector<wchar_t> buf(size / sizeof(wchar_t) + 1);
  if (!WinHttpQueryHeaders(req, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, buf.data(), &size,
                           WINHTTP_NO_HEADER_INDEX))
    return h;
  std::string all = narrow(std::wstring_view(buf.data(), size / sizeof(wchar_t)));
  size_t pos = all.find("\r\n");  // past the status line
  while (pos != std::string::npos && pos + 2 < all.size()) {
    size_t start = pos + 2;
    size_t end = all.find("\r\n", start);
    std::string line = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (auto colon = line.find(':'); colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      h.add(line.substr(0, colon), value);
    }
    pos = end;
  }
  return h;
}

// A call that fails once the context has ended fails from the close on cancel: the outcome then
// gives the context's error instead.
httpsTransferEnd lastError(DWORD code) { return httpsTransferEnd::failed(winhttpMessage(code)); }

httpsTransferEnd winhttpTransfer(const Context& ctx, const std::string& url, const Header& requestHeader,
                                 const httpsSink& sink) {
  std::wstring wideURL = widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wideURL.c_str(), static_cast<DWORD>(wideURL.size()), 0, &parts)) {
    DWORD code = GetLastError();
    // WinHTTP takes only http and https addresses.
    if (code == ERROR_WINHTTP_UNRECOGNIZED_SCHEME) return httpsTransferEnd::failed("unsupported protocol scheme");
    return lastError(code);
  }
  std::wstring hostName(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring object(parts.lpszUrlPath, parts.dwUrlPathLength);
  object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (object.empty()) object = L"/";

  internet session(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return lastError(GetLastError());
  // The overall limit and the context end the transfer; no shorter limit of WinHTTP's own applies.
  WinHttpSetTimeouts(session.get(), 0, 60000, 0, 0);
  internet connection(WinHttpConnect(session.get(), hostName.c_str(), parts.nPort, 0));
  if (!connection) return lastError(GetLastError());
  DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  closableRequest req(WinHttpOpenRequest(connection.get(), L"GET", object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                         WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  if (!req.get()) return lastError(GetLastError());
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  WinHttpSetOption(req.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
  DWORD maxRedirects = 10;
  WinHttpSetOption(req.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &maxRedirects, sizeof maxRedirects);

  std::wstring fields;
  for (const auto& [name, value] : requestHeader.fields()) fields += widen(name + ": " + value + "\r\n");

  auto closeOnCancel = ctx.onCancel([&req] { req.close(); });

  if (!WinHttpSendRequest(req.get(), fields.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : fields.c_str(),
                          fields.empty() ? 0 : static_cast<DWORD>(-1), WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
    return lastError(GetLastError());
  if (!WinHttpReceiveResponse(req.get(), nullptr)) return lastError(GetLastError());

  httpsResponseHead head;
  DWORD status = 0, size = sizeof status;
  if (!WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return lastError(GetLastError());
  head.status = static_cast<int>(status);
  head.contentLength = contentLength(req.get());
  head.header = responseHeader(req.get());
  if (sink.onHead) {
    if (auto st = sink.onHead(head); !st) return httpsTransferEnd::bySink(std::move(st));
  }

  std::vector<char> buf(kChunkBytes);
  uint64_t received = 0;
  for (;;) {
    DWORD got = 0;
    if (!WinHttpReadData(req.get(), buf.data(), kChunkBytes, &got)) return lastError(GetLastError());
    if (got == 0) break;
    received += got;
    if (sink.onBody) {
      if (auto st = sink.onBody(std::string_view(buf.data(), got)); !st)
        return httpsTransferEnd::bySink(std::move(st));
    }
  }
  // WinHTTP ends a reply cut short as if it were whole; a reply that may carry a body owes what it announced.
  bool bodyless = head.status < 200 || head.status == 204 || head.status == 304;
  if (!ctx.cancelled() && !bodyless && head.contentLength && received < *head.contentLength)
    return httpsTransferEnd::failed(
        fmt::format("the connection ended after {} of {} bytes of the reply", received, *head.contentLength));
  return httpsTransferEnd::byContext(ctx.cancelled());
}

}  // namespace

httpsClientOps systemHttpsClientOps(SteadyClock::duration overallLimit) {
  return limitedHttpsClientOps(overallLimit, {winhttpTransfer});
}

}  // namespace ombrix::http
