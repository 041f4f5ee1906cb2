// Serving a file's bytes: Last-Modified and the conditional requests, byte ranges (one range as
// 206, several as multipart/byteranges), 416 outside the content, HEAD; streamed, never held whole.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "http/handler.h"

namespace ombrix::http {

// Random access to the bytes being served.
class contentSource {
 public:
  virtual ~contentSource() = default;
  virtual Result<int64_t> size() = 0;
  // Reads up to n bytes at offset; 0 at the end.
  virtual Result<size_t> readAt(int64_t offset, char* buf, size_t n) = 0;
};

// name picks the Content-Type by its extension when the handler set none (else the first bytes
// decide). A zero modtime sends no Last-Modified and skips the date conditions.
void serveContent(ResponseWriter& w, Request& r, const std::string& name,
                  std::chrono::system_clock::time_point modtime, contentSource& content);

// Serves the file at path (UTF-8) with its modification time and its length at this moment.
// A missing file is 404, one that may not be read 403, other failures 500.
void serveFile(ResponseWriter& w, Request& r, const std::string& path);

// The Content-Type Go's tables give a file name's extension ("" when unknown).
std::string typeByExtension(const std::string& name);

}  // namespace ombrix::http
