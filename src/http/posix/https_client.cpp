// The HTTPS client over libcurl. Certificates are checked against OpenSSL's default trust locations
// (the system's CA bundle; OpenSSL itself honours SSL_CERT_FILE and SSL_CERT_DIR). One multi handle per
// transfer, so a cancelled context wakes the wait at once instead of at the next progress callback.
#include "http/https_client.h"
#include "http/posix/curl_library.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>

#include "http/https_transfer.h"

namespace ombrix::http {

namespace {

// The loaded library; called only once a transfer has loaded it.
const curlLibrary& api() { return *loadCurl().value(); }

struct easyDeleter {
  void operator()(CURL* h) const { api().easy_cleanup(h); }
};
struct multiDeleter {
  void operator()(CURLM* h) const { api().multi_cleanup(h); }
};
struct slistDeleter {
  void operator()(curl_slist* l) const { api().slist_free_all(l); }
};
using easyHandle = std::unique_ptr<CURL, easyDeleter>;
using multiHandle = std::unique_ptr<CURLM, multiDeleter>;
using headerList = std::unique_ptr<curl_slist, slistDeleter>;

// Keeps an easy handle attached to a multi handle for as long as it lives.
class attached {
 public:
  attached(CURLM* m, CURL* e) : m_(m), e_(e) { ok_ = api().multi_add_handle(m, e) == CURLM_OK; }
  ~attached() {
    if (ok_) api().multi_remove_handle(m_, e_);
  }
  attached(const attached&) = delete;
  attached& operator=(const attached&) = delete;
  bool ok() const { return ok_; }

 private:
  CURLM* m_;
  CURL* e_;
  bool ok_ = false;
};

constexpr long kChunkBytes = 256 * 1024;

// The state one transfer's callbacks share; all of it is touched on the calling thread only.
struct transfer {
  CURL* easy = nullptr;
  const httpsSink* sink = nullptr;
  Header header;  // of the latest response (a redirect starts a new one)
  bool headDelivered = false;
  Status failure;  // what a sink returned, when it ended the transfer

  Status deliverHead() {
    headDelivered = true;
    httpsResponseHead head;
    long code = 0;
    api().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    head.status = static_cast<int>(code);
    curl_off_t length = -1;
    if (api().easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
      head.contentLength = static_cast<uint64_t>(length);
    head.header = header;
    return sink->onHead ? sink->onHead(head) : ok();
  }
};

size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<transfer*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    t.header = Header();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    t.header.add(line.substr(0, colon), std::string(value));
  }
  return size * count;
}

size_t onBodyData(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<transfer*>(user);
  size_t n = size * count;
  if (!t.headDelivered) {
    if (auto st = t.deliverHead(); !st) {
      t.failure = std::move(st);
      return CURL_WRITEFUNC_ERROR;
    }
  }
  if (t.sink->onBody && n > 0) {
    if (auto st = t.sink->onBody(std::string_view(data, n)); !st) {
      t.failure = std::move(st);
      return CURL_WRITEFUNC_ERROR;
    }
  }
  return n;
}

// The connection's socket, close-on-exec from its creation (the library's own is not).
curl_socket_t openCloseOnExec(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// The system's trust store, read by OpenSSL's own default rules.
CURLcode useDefaultTrust(CURL*, void* sslctx, void*) {
  return api().ssl_ctx_set_default_verify_paths(sslctx) == 1 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

httpsTransferEnd curlTransfer(const Context& ctx, const std::string& url, const Header& requestHeader,
                              const httpsSink& sink) {
  if (auto loaded = loadCurl(); !loaded) return httpsTransferEnd::failed(loaded.error().text());
  easyHandle easy(api().easy_init());
  multiHandle multi(api().multi_init());
  if (!easy || !multi) return httpsTransferEnd::failed("could not start a transfer");

  headerList fields;
  for (const auto& [name, value] : requestHeader.fields()) {
    std::string line = name + ": " + value;
    curl_slist* grown = api().slist_append(fields.get(), line.c_str());
    if (!grown) return httpsTransferEnd::failed("out of memory");
    (void)fields.release();
    fields.reset(grown);
  }
  // Without an Accept header of ours curl would send "Accept: */*"; keep it, it is what clients send.

  transfer t;
  t.easy = easy.get();
  t.sink = &sink;
  char errorText[CURL_ERROR_SIZE] = {};
  CURL* e = easy.get();
  api().easy_setopt(e, CURLOPT_URL, url.c_str());
  api().easy_setopt(e, CURLOPT_HTTPGET, 1L);
  api().easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  api().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  api().easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  api().easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  api().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  api().easy_setopt(e, CURLOPT_PROXY, "");  // no proxy from the environment
  api().easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  api().easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  api().easy_setopt(e, CURLOPT_CAINFO, nullptr);  // not the library's built-in bundle path:
  api().easy_setopt(e, CURLOPT_CAPATH, nullptr);  // OpenSSL's defaults, set below
  api().easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &useDefaultTrust);
  api().easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &openCloseOnExec);
  api().easy_setopt(e, CURLOPT_BUFFERSIZE, kChunkBytes);
  api().easy_setopt(e, CURLOPT_HTTPHEADER, fields.get());
  api().easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeaderLine);
  api().easy_setopt(e, CURLOPT_HEADERDATA, &t);
  api().easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBodyData);
  api().easy_setopt(e, CURLOPT_WRITEDATA, &t);
  api().easy_setopt(e, CURLOPT_ERRORBUFFER, errorText);

  attached attach(multi.get(), e);
  if (!attach.ok()) return httpsTransferEnd::failed("could not start a transfer");

  // Cancelling (or the deadline) wakes the poll below at once.
  CURLM* m = multi.get();
  std::atomic<bool> stop{false};
  auto wake = ctx.onCancel([m, &stop] {
    stop = true;
    api().multi_wakeup(m);
  });

  CURLcode result = CURLE_OK;
  bool finished = false;
  while (!finished) {
    int running = 0;
    if (api().multi_perform(m, &running) != CURLM_OK) return httpsTransferEnd::failed("transfer failed");
    int queued = 0;
    while (CURLMsg* msg = api().multi_info_read(m, &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        result = msg->data.result;
        finished = true;
      }
    }
    if (finished) break;
    if (stop || ctx.cancelled()) return httpsTransferEnd::byContext();
    if (api().multi_poll(m, nullptr, 0, 1000, nullptr) != CURLM_OK)
      return httpsTransferEnd::failed("transfer failed");
    if (stop || ctx.cancelled()) return httpsTransferEnd::byContext();
  }
  wake.reset();

  if (!t.failure) return httpsTransferEnd::bySink(std::move(t.failure));
  if (result != CURLE_OK)
    return httpsTransferEnd::failed(errorText[0] ? std::string(errorText) : api().easy_strerror(result));
  if (!t.headDelivered) return httpsTransferEnd::bySink(t.deliverHead());
  return httpsTransferEnd();
}

}  // namespace

httpsClientOps systemHttpsClientOps(SteadyClock::duration overallLimit) {
  return limitedHttpsClientOps(overallLimit, {curlTransfer});
}

}  // namespace ombrix::http
