/*
 * Exposes the host's bytes and version text, which are linked into the executable between begin
 * and end symbols. Both functions return views into that static data, so nothing is copied and the
 * views stay valid while the program runs.
 */
#include "host/embedded.h"

extern "C" {
extern const char ombrix_host_payload_begin[];
extern const char ombrix_host_payload_end[];
extern const char ombrix_host_version_begin[];
extern const char ombrix_host_version_end[];
}

namespace ombrix::host {

std::string_view embeddedHostPayload() {
  return {ombrix_host_payload_begin, static_cast<size_t>(ombrix_host_payload_end - ombrix_host_payload_begin)};
}

std::string_view embeddedHostVersion() {
  std::string_view v(ombrix_host_version_begin,
                     static_cast<size_t>(ombrix_host_version_end - ombrix_host_version_begin));
  // Trimming only narrows the view; a text of nothing but white space ends up empty.
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t' || v.front() == '\r' || v.front() == '\n'))
    v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n'))
    v.remove_suffix(1);
  return v;
}

}  // namespace ombrix::host
