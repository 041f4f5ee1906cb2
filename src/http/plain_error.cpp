/*
 * Turns a reply not yet started into a plain-text error, dropping any Content-Length set for
 * another body.
 */
#include "http/plain_error.h"

namespace ombrix::http {

void plainError(ResponseWriter& w, int status, const std::string& text) {
  w.header().del("Content-Length");
  w.header().set("Content-Type", "text/plain; charset=utf-8");
  w.header().set("X-Content-Type-Options", "nosniff");
  w.writeHeader(status);
  (void)w.write(text + "\n");
}

}  // namespace ombrix::http
