/*
 * Checks that an error carries a kind beside its text and numeric code, and that the kind survives
 * wrapping. The ends of contexts and the platform's own error codes are then checked for the kind
 * they give, so callers can branch on the kind instead of the wording. The code table is picked at
 * compile time: Win32 codes on Windows, errno values elsewhere.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "base/context.h"
#include "platform/sys_error.h"

#include <cerrno>
#ifdef _WIN32
#include <windows.h>
#endif

namespace ombrix {
namespace {

TEST(ErrorKind, KeptThroughWrappingWithTheSystemsCode) {
  // Only the root is given a kind and a code; two nested wraps must still answer notFound and 2.
  Error root("no such file", 2, errorKind::notFound);
  Error wrapped = Error::wrap("open x", Error::wrap("read", root));
  EXPECT_TRUE(wrapped.is(errorKind::notFound));
  EXPECT_EQ(wrapped.code(), 2);
  EXPECT_TRUE(Error::withCause("the file \"x\" is missing", root).is(errorKind::notFound));
  EXPECT_TRUE(Error("no such file", 2).is(errorKind::other));  // the words alone are no kind
}

TEST(ErrorKind, ContextErrorsAreCancelledOrTimedOut) {
  auto [ctx, cancel] = withCancel(Context::background());
  cancel();
  EXPECT_TRUE(ctx.err().is(errorKind::cancelled));
  // A timeout of zero has already run out when err() is read, so the test needs no sleep.
  auto [late, release] = withTimeout(Context::background(), std::chrono::nanoseconds(0));
  ScopedCancel guard(release);
  EXPECT_TRUE(late.err().is(errorKind::timedOut));
  EXPECT_TRUE(Context::background().err().is(errorKind::other));
}

TEST(ErrorKind, SystemCodesMapToKinds) {
  struct testCase {
    int code;
    errorKind want;
  };
#ifdef _WIN32
  const testCase cases[] = {{ERROR_FILE_NOT_FOUND, errorKind::notFound},   {ERROR_PATH_NOT_FOUND, errorKind::notFound},
                            {ERROR_ALREADY_EXISTS, errorKind::alreadyExists}, {ERROR_FILE_EXISTS, errorKind::alreadyExists},
                            {ERROR_ACCESS_DENIED, errorKind::accessDenied},   {WAIT_TIMEOUT, errorKind::timedOut},
                            {ERROR_CANCELLED, errorKind::cancelled},          {ERROR_INVALID_PARAMETER, errorKind::other}};
#else
  // EINVAL pins the fallback: a code without a kind of its own becomes other, yet code() still
  // returns the number.
  const testCase cases[] = {{ENOENT, errorKind::notFound},     {EEXIST, errorKind::alreadyExists},
                            {EACCES, errorKind::accessDenied}, {EPERM, errorKind::accessDenied},
                            {ETIMEDOUT, errorKind::timedOut},  {ECANCELED, errorKind::cancelled},
                            {EINVAL, errorKind::other}};
#endif
  for (const auto& c : cases) {
    Error e = platform::systemError("op", c.code);
    EXPECT_EQ(e.kind(), c.want) << c.code;
    EXPECT_EQ(e.code(), c.code);
  }
}

}  // namespace
}  // namespace ombrix
