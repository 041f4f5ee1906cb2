// Windows has no splice: the proxy copies uploads through its own buffer, and nothing here is reached.
#include "http/splice.h"

#include <boost/system/errc.hpp>

namespace ombrix::http::detail {

namespace {
spliceStep unavailable() {
  spliceStep s;
  s.ec = boost::system::errc::make_error_code(boost::system::errc::function_not_supported);
  return s;
}
}  // namespace

bool spliceAvailable() { return false; }
splicePipe openSplicePipe(size_t) { return {}; }
spliceStep spliceSocketToPipe(socketHandle, int, size_t) { return unavailable(); }
spliceStep splicePipeToSocket(int, socketHandle, size_t) { return unavailable(); }
void setReceiveLowWater(socketHandle, int) {}

}  // namespace ombrix::http::detail
