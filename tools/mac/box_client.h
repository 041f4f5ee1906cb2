// A blocking HTTP/1.1 client for the Box API: one connection, kept open between requests; bodies of
// any size stream from and to files through fixed buffers.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "cli.h"

namespace ombrix::mac {

using headerList = std::vector<std::pair<std::string, std::string>>;

struct reply {
  int status = 0;
  std::string reason;
  headerList headers;
  std::string body;
  std::string header(std::string_view name) const;  // first value, names compared ignoring case
};

// A download's status and headers; its body is read with readBody.
struct downloadHead {
  int status = 0;
  std::string reason;
  headerList headers;
  std::optional<uint64_t> length;  // Content-Length, when sent
  std::string header(std::string_view name) const;
};

class boxClient {
 public:
  // stall: how long the box may send nothing before a request is given up.
  boxClient(boxAddress box, std::chrono::seconds stall);
  ~boxClient();
  boxClient(const boxClient&) = delete;
  boxClient& operator=(const boxClient&) = delete;

  const boxAddress& box() const { return box_; }

  // One request with an optional JSON body; the reply body is read up to 64 MiB.
  Result<reply> call(const std::string& method, const std::string& target, const std::optional<std::string>& json = {});

  // Sends `length` bytes of `file` from `offset` on as the body. onSent is told every piece sent.
  Result<reply> upload(const std::string& method, const std::string& target, const std::filesystem::path& file,
                       uint64_t offset, uint64_t length, const headerList& extra,
                       const std::function<void(uint64_t)>& onSent);

  // Uploads one after another on one connection, each body going while the box still takes the one
  // before (no 100 Continue): sendUpload writes a whole request without reading its reply, and
  // readUploadReply reads the oldest reply not read yet. A failure closes the connection; what was
  // sent and not answered is then for the caller to find out.
  Status sendUpload(const std::string& method, const std::string& target, const std::filesystem::path& file,
                    uint64_t offset, uint64_t length, const headerList& extra,
                    const std::function<void(uint64_t)>& onSent);
  Result<reply> readUploadReply();
  // Closes the connection, unanswered requests and all.
  void hangUp();

  // Begins a GET; the body follows through readBody until it returns 0. Another request may only be
  // made once the body is read to its end.
  Result<downloadHead> openDownload(const std::string& target, const headerList& extra);
  Result<size_t> readBody(char* buf, size_t n);

 private:
  struct impl;
  boxAddress box_;
  std::unique_ptr<impl> impl_;
};

}  // namespace ombrix::mac
