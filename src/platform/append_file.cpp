/*
 * Wraps an openFile in append mode for the log, and adds two file system helpers that return
 * errors instead of throwing.
 */
#include "platform/append_file.h"

#include <filesystem>
#include <system_error>

#include "platform/path.h"
#include "platform/sys_error.h"

namespace ombrix::platform {
namespace fs = std::filesystem;

Result<appendFile> appendFile::open(const std::string& path) {
  auto f = openFile::open(path, openFile::access::append);
  if (!f) return fail(f.error());
  appendFile a;
  a.f_ = std::move(*f);
  return a;
}

bool appendFile::isOpen() const { return f_.isOpen(); }

Status appendFile::write(std::string_view data) {
  if (!f_.isOpen()) return fail("write: file not open");
  return f_.writeAll(data);
}

// A close failure is dropped, as this signature cannot report it.
void appendFile::close() { (void)f_.close(); }

Result<uint64_t> fileSize(const std::string& path) {
  std::error_code ec;
  auto n = fs::file_size(toPath(path), ec);
  // Must come before n is used: on failure n holds the largest value, not a size.
  if (ec) return fail(systemError("stat " + path, ec));
  return static_cast<uint64_t>(n);
}

Status makeDirs(const std::string& path) {
  std::error_code ec;
  // A folder that exists already is not an error.
  fs::create_directories(toPath(path), ec);
  if (ec) return fail(systemError("mkdir " + path, ec));
  return ok();
}

}  // namespace ombrix::platform
