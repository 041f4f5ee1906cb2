// A small HTTPS server on 127.0.0.1 for tests and benchmarks (Linux, OpenSSL), with a test CA and a
// server certificate it makes itself. The CA's file is what SSL_CERT_FILE points OpenSSL's default
// trust at, so the client under test trusts it exactly as it would the system's bundle.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ombrix::testsupport {

namespace tlsdetail {
struct keyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct certFree {
  void operator()(X509* c) const { X509_free(c); }
};
struct ctxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct sslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};
using key = std::unique_ptr<EVP_PKEY, keyFree>;
using cert = std::unique_ptr<X509, certFree>;

// Throws on a failed set-up step and names it, so a test stops there and not later with a puzzling
// handshake error.
inline void check(bool okay, const char* what) {
  if (!okay) throw std::runtime_error(std::string("tls test setup: ") + what);
}

// Builds the extension from its text form. The context carries both certificates because some
// values are computed from them: "hash" for the subject key identifier is taken from the key of c,
// which must therefore be set already. X509_add_ext stores a copy, so ext is freed here.
inline void addExtension(X509* c, X509* issuer, int nid, const char* value) {
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, issuer, c, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(c, ext, -1);
  X509_EXTENSION_free(ext);
}

// Makes and signs one certificate. A null issuer means self-signed: the subject name is reused as
// the issuer name and the certificate itself serves as issuer for the extensions, so issuerKey
// must then be the key that belongs to subjectKey. altNames is read for a server certificate but
// not for a CA, which may pass null.
inline cert makeCert(EVP_PKEY* subjectKey, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, bool isCA,
                     const char* altNames) {
  static std::atomic<long> serial{1};
  cert c(X509_new());
  // The encoded version counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(c.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c.get()), serial++);
  // Starts an hour in the past, so a small clock difference does not make the certificate not yet
  // valid; it ends 24 hours from now.
  X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), 3600L * 24);
  X509_set_pubkey(c.get(), subjectKey);
  X509_NAME* name = X509_get_subject_name(c.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  X509_set_issuer_name(c.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509* iss = issuer ? issuer : c.get();
  if (isCA) {
    addExtension(c.get(), iss, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(c.get(), iss, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(c.get(), iss, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(c.get(), iss, NID_ext_key_usage, "serverAuth");
    addExtension(c.get(), iss, NID_subject_alt_name, altNames);
  }
  addExtension(c.get(), iss, NID_subject_key_identifier, "hash");
  // Signing comes last because the signature covers every field set above. X509_sign returns the
  // signature's size, hence the test for more than zero.
  check(X509_sign(c.get(), issuerKey, EVP_sha256()) > 0, "sign");
  return c;
}
}  // namespace tlsdetail

// A CA and one server certificate for the given names (default: localhost and 127.0.0.1).
struct testCA {
  explicit testCA(const std::string& altNames = "DNS:localhost,IP:127.0.0.1") {
    using namespace tlsdetail;
    caKey.reset(EVP_EC_gen("P-256"));
    serverKey.reset(EVP_EC_gen("P-256"));
    check(caKey && serverKey, "key");
    static std::atomic<int> made{0};
    // The process id and the counter give CAs from different processes, or two from one process,
    // different subject names. OpenSSL looks up an issuer by name, so equal names with different
    // keys could be mistaken for each other.
    std::string caName = "Ombrix Test CA " + std::to_string(getpid()) + "-" + std::to_string(made++);
    caCert = makeCert(caKey.get(), caName.c_str(), nullptr, caKey.get(), true, nullptr);
    serverCert = makeCert(serverKey.get(), "localhost", caCert.get(), caKey.get(), false, altNames.c_str());
    ERR_clear_error();  // what the set-up left in this thread's queue would show up in a client's error text
  }
  // Writes the CA certificate as PEM.
  void writeCAFile(const std::string& path) const {
    FILE* f = std::fopen(path.c_str(), "w");
    tlsdetail::check(f != nullptr, "ca file");
    PEM_write_X509(f, caCert.get());
    std::fclose(f);
  }
  void writeServerFiles(const std::string& certPath, const std::string& keyPath) const {
    FILE* f = std::fopen(certPath.c_str(), "w");
    tlsdetail::check(f != nullptr, "cert file");
    PEM_write_X509(f, serverCert.get());
    std::fclose(f);
    f = std::fopen(keyPath.c_str(), "w");
    tlsdetail::check(f != nullptr, "key file");
    // No cipher and no password callback: the key is written unencrypted, so a server can load it
    // without a prompt.
    PEM_write_PrivateKey(f, serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
  }
  tlsdetail::key caKey, serverKey;
  tlsdetail::cert caCert, serverCert;
};

// Makes the process trust `ca` (and nothing else) through OpenSSL's own SSL_CERT_FILE.
inline std::string trustOnly(const testCA& ca) {
  // The process id keeps test processes that run side by side from overwriting each other's CA
  // file.
  auto path = (std::filesystem::temp_directory_path() / ("ombrix-test-ca-" + std::to_string(getpid()) + ".pem"));
  ca.writeCAFile(path.string());
  // OpenSSL looks at these variables when a context loads its default trust paths, so this must
  // run before the client under test does that. The directory is pointed at a path that should not
  // exist, to keep the system's certificates out.
  setenv("SSL_CERT_FILE", path.c_str(), 1);
  setenv("SSL_CERT_DIR", "/nonexistent", 1);
  return path.string();
}

// The trusted CA's file, removed when the process ends.
struct trustedCAFile {
  std::string path;
  ~trustedCAFile() {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
};

// One test CA for the whole process, made and trusted (alone) on first use.
inline const testCA& trustedTestCA() {
  static testCA ca;
  static trustedCAFile file{trustOnly(ca)};
  return ca;
}

// One request as the server saw it.
struct tlsRequest {
  std::string method, path;
  std::map<std::string, std::string> header;  // names in lower case
};

// The server's side of one connection.
class tlsConn {
 public:
  // Borrows the session and the server's stop flag; serveOne owns the session and frees it after
  // the handler returns, so a handler must not keep the connection.
  tlsConn(SSL* ssl, const std::atomic<bool>& stopping) : ssl_(ssl), stopping_(stopping) {}
  // Writes all of data; false when the peer went away or the server stops.
  bool write(std::string_view data) {
    while (!data.empty()) {
      if (stopping_) return false;
      // SSL_write takes an int length. Pieces of at most 1 MiB keep the cast in range and let the
      // loop look at the stop flag between them.
      int n = SSL_write(ssl_, data.data(), static_cast<int>(std::min<size_t>(data.size(), 1 << 20)));
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // A whole reply; without a length the body ends with the connection.
  void respond(int status, std::string_view body, const std::string& extraHeader = "", bool withLength = true) {
    // extraHeader goes in as it is, so it must be empty or hold whole lines that each end in \r\n.
    std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\n" + extraHeader;
    if (withLength) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (write(head)) (void)write(body);
  }
  bool stopping() const { return stopping_; }

 private:
  SSL* ssl_;
  const std::atomic<bool>& stopping_;
};

using tlsHandler = std::function<void(const tlsRequest&, tlsConn&)>;

// Serves each connection on a thread of its own, one request per connection.
class tlsServer {
 public:
  // Port 0 in the zeroed address lets the kernel choose a free port, which getsockname reads back.
  // The accept thread starts last because it uses the context, the handler and the listening
  // socket.
  tlsServer(const testCA& ca, tlsHandler handler) : handler_(std::move(handler)) {
    using namespace tlsdetail;
    ::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the test process
    ctx_.reset(SSL_CTX_new(TLS_server_method()));
    check(ctx_ != nullptr, "ctx");
    check(SSL_CTX_use_certificate(ctx_.get(), ca.serverCert.get()) == 1, "use cert");
    check(SSL_CTX_use_PrivateKey(ctx_.get(), ca.serverKey.get()) == 1, "use key");
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    check(fd_ >= 0, "socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    check(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0, "bind");
    check(::listen(fd_, 64) == 0, "listen");
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~tlsServer() {
    // The flag is set before the shutdown, so the accept loop finds it when accept4 fails and
    // returns. Once that thread is joined, no connection or worker can be added, and the two lists
    // can be walked.
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard lock(mu_);
      // Wakes workers blocked in a read or write. They still close their own descriptors and need
      // mu_ for that, so the lock is released before they are joined.
      for (int c : open_) ::shutdown(c, SHUT_RDWR);
    }
    for (auto& t : workers_) t.join();
    ::close(fd_);
  }
  tlsServer(const tlsServer&) = delete;
  tlsServer& operator=(const tlsServer&) = delete;

  std::string url(const std::string& path, const std::string& host = "localhost") const {
    return "https://" + host + ":" + std::to_string(port) + path;
  }
  int requests() const { return requests_; }
  uint16_t port = 0;

 private:
  void acceptLoop() {
    while (!stopping_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (stopping_) return;
        continue;
      }
      // Held over both additions, because workers that are ending change open_ at the same time.
      std::lock_guard lock(mu_);
      open_.push_back(c);
      workers_.emplace_back([this, c] { serveOne(c); });
    }
  }
  // Runs on the connection's own thread, and so does the handler: a handler that shares data
  // between connections must guard it. A failed handshake or an incomplete head ends the
  // connection without calling it.
  void serveOne(int c) {
    std::unique_ptr<SSL, tlsdetail::sslFree> ssl(SSL_new(ctx_.get()));
    SSL_set_fd(ssl.get(), c);
    if (SSL_accept(ssl.get()) == 1) {
      std::string head;
      char buf[4096];
      // The size is tested before each read of up to 4096 bytes, so head can reach 65535 + 4096 =
      // 69631 bytes. Body bytes that arrive with the head are not passed on.
      while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        int n = SSL_read(ssl.get(), buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      if (auto end = head.find("\r\n\r\n"); end != std::string::npos) {
        // Counted before the handler runs, so a client that has its reply finds its request
        // included.
        requests_++;
        tlsConn conn(ssl.get(), stopping_);
        handler_(parse(head.substr(0, end)), conn);
        SSL_shutdown(ssl.get());
      }
    }
    // The descriptor leaves open_ and is closed under one lock. Otherwise the destructor could
    // shut down a number that the system had already given to something else. SSL_set_fd does not
    // hand over ownership, so the close is needed here.
    std::lock_guard lock(mu_);
    std::erase(open_, c);
    ::close(c);
  }
  static tlsRequest parse(const std::string& head) {
    tlsRequest r;
    size_t lineEnd = head.find("\r\n");
    std::string first = head.substr(0, lineEnd);
    // For "GET /a?b HTTP/1.1" the spaces are at 3 and 8, so the path is the four characters from
    // 4: "/a?b".
    size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
    r.method = first.substr(0, sp1);
    r.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
      size_t e = head.find("\r\n", pos);
      // The caller cuts off the closing blank line, so the last header line has no \r\n of its
      // own.
      if (e == std::string::npos) e = head.size();
      std::string line = head.substr(pos, e - pos);
      // Splits at the first colon, so "Host: localhost:8443" keeps its port in the value. A line
      // without a colon is skipped, and a repeated name keeps its last value.
      if (auto colon = line.find(':'); colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        r.header[name] = value;
      }
      pos = e + 2;
    }
    return r;
  }

  tlsHandler handler_;
  std::unique_ptr<SSL_CTX, tlsdetail::ctxFree> ctx_;
  int fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<int> open_;
  // Finished threads stay here until the destructor joins them; destroying a joinable std::thread
  // would end the process.
  std::vector<std::thread> workers_;
};

}  // namespace ombrix::testsupport
