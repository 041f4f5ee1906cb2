// What handlers see of HTTP: a request and a reply writer. Beast stays inside src/http/.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace ombrix::http {

inline constexpr const char* kBodyTooLarge = "http: request body too large";

// "content-type" -> "Content-Type"; names with characters outside a token stay as they are.
std::string canonicalHeaderKey(std::string_view name);

// Header fields with case-insensitive names (stored in canonical form), in the order they were added.
class Header {
 public:
  // The first value of the field, or empty.
  std::string get(std::string_view name) const;
  std::vector<std::string> values(std::string_view name) const;
  bool has(std::string_view name) const;
  // The comma-separated tokens of every value of a list field (Connection, say), trimmed, empty
  // ones left out.
  std::vector<std::string> tokens(std::string_view name) const;
  // Whether one of those tokens is token, compared without regard to case.
  bool hasToken(std::string_view name, std::string_view token) const;
  void set(std::string_view name, std::string value);  // replaces every value
  void add(std::string_view name, std::string value);
  void del(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// The request body, read as it arrives.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Reads up to n bytes; 0 at the end of the body.
  virtual Result<size_t> read(char* buf, size_t n) = 0;
  // Told when a reader gave up on a body over its cap: the connection is closed after the reply.
  virtual void noteTooLarge() {}
};

struct Request {
  std::string method;
  std::string target;      // as sent: path and query
  std::string path;        // decoded path
  std::string rawQuery;    // after "?", undecoded
  std::string host;        // the Host header
  std::string remoteAddr;  // "ip:port" of the caller
  int64_t contentLength = -1;  // -1 when unknown (chunked)
  Header header;
  Context ctx = Context::background();  // derived from the server's: cancelled when the server begins
                                        // to shut down, when the client hangs up, and after the handler returns
  BodyReader* body = nullptr;           // never null inside a handler
  std::map<std::string, std::string, std::less<>> pathValues;  // "{name}" segments of the matched route

  std::string pathValue(std::string_view name) const {
    auto it = pathValues.find(name);
    return it == pathValues.end() ? std::string() : it->second;
  }
  // The first value of a query parameter, decoded; empty when absent.
  std::string queryValue(std::string_view name) const;
  // Reads the whole body; fails with "http: request body too large" past limit bytes.
  Result<std::string> readBody(size_t limit);
};

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual Header& header() = 0;
  // Sends the status line and the header; later calls are ignored.
  virtual void writeHeader(int status) = 0;
  // Writes body bytes (sending a 200 header first when none was sent).
  virtual Status write(std::string_view data) = 0;
  // Pushes what was written so far to the client.
  virtual Status flush() = 0;
  virtual bool headerSent() const = 0;
  // Ends the reply unfinished (the client sees a cut connection, never a complete reply).
  virtual void abort() {}
};

using Handler = std::function<void(ResponseWriter&, Request&)>;

}  // namespace ombrix::http
