// The closing calls of every owned Linux handle kind.
#include "platform/scoped.h"

#include "platform/posix/scoped_dir.h"

#include <unistd.h>

#include <cerrno>

namespace ombrix::platform {

// A close that fails still releases the descriptor on Linux; it is never retried.
void fdTraits::close(handle h) noexcept { ::close(h); }
int fdTraits::closeReporting(handle h) noexcept { return ::close(h) == 0 ? 0 : errno; }
void stdioFileTraits::close(handle h) noexcept { std::fclose(h); }
void dirTraits::close(handle h) noexcept { ::closedir(h); }

}  // namespace ombrix::platform
