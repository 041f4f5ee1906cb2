// The one result an HTTPS transfer's end comes to, whichever backend moved its bytes.
#include "http/https_transfer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

namespace ombrix::http {
namespace {

// The condition a row wants its context to be in when the outcome is asked for; contextIn turns it
// into a real Context.
enum class ctxState { live, cancelled, pastDeadline };

// Each cancel function goes into the caller's vector, so it stays held after this returns. The
// vector should live as long as the context is in use.
Context contextIn(ctxState s, std::vector<CancelFunc>& keep) {
  switch (s) {
    case ctxState::live:
      return Context::background();
    case ctxState::cancelled: {
      auto [ctx, cancel] = withCancel(Context::background());
      cancel();
      keep.push_back(cancel);
      return ctx;
    }
    case ctxState::pastDeadline: {
      // A zero timeout is spent as soon as it is made, so the deadline case needs no sleep.
      auto [ctx, cancel] = withTimeout(Context::background(), std::chrono::nanoseconds(0));
      keep.push_back(cancel);
      return ctx;
    }
  }
  // Every enumerator returns above. This line keeps a value outside the enum from running off the
  // end of the function, which would be undefined behaviour.
  return Context::background();
}

TEST(HttpsOutcome, OneResultForEveryWayATransferEnds) {
  const std::string url = "https://example.test/feed.json";
  struct row {
    const char* name;
    httpsTransferEnd end;
    ctxState ctx;
    const char* want;  // empty: success
  };
  // A finished transfer and a sink's refusal keep their own result even when the context has
  // ended, and the sink's text gets no prefix. A transport failure gives way to the context's
  // cause: "operation cancelled" on a cancelled context reads "context canceled" after the Get and
  // URL.
  const row rows[] = {
      {"finished", httpsTransferEnd(), ctxState::live, ""},
      {"finished, the context ended after the last byte", httpsTransferEnd(), ctxState::cancelled, ""},
      {"a sink refused", httpsTransferEnd::bySink(fail("too big")), ctxState::live, "too big"},
      {"a sink refused while the context ended", httpsTransferEnd::bySink(fail("too big")), ctxState::cancelled,
       "too big"},
      {"the transport failed", httpsTransferEnd::failed("connection refused"), ctxState::live,
       "Get \"https://example.test/feed.json\": connection refused"},
      {"the transport failed from the cancel's close", httpsTransferEnd::failed("operation cancelled"),
       ctxState::cancelled, "Get \"https://example.test/feed.json\": context canceled"},
      {"the transport failed past the deadline", httpsTransferEnd::failed("operation cancelled"),
       ctxState::pastDeadline, "Get \"https://example.test/feed.json\": context deadline exceeded"},
      {"stopped by the cancel", httpsTransferEnd::byContext(), ctxState::cancelled,
       "Get \"https://example.test/feed.json\": context canceled"},
      {"stopped by the deadline", httpsTransferEnd::byContext(), ctxState::pastDeadline,
       "Get \"https://example.test/feed.json\": context deadline exceeded"},
  };
  for (const auto& r : rows) {
    std::vector<CancelFunc> keep;
    Context ctx = contextIn(r.ctx, keep);
    Status got = httpsOutcome(url, r.end, ctx);
    if (std::string(r.want).empty()) {
      // gtest evaluates the streamed text only when the check fails, so error() is not called on a
      // success.
      EXPECT_TRUE(got) << r.name << ": " << got.error().text();
    } else {
      // Stops the test here on a success, since the next line reads the error.
      ASSERT_FALSE(got) << r.name;
      EXPECT_EQ(got.error().text(), r.want) << r.name;
    }
  }
}

TEST(HttpsOutcome, ATransferRunsUnderTheLimitOnAContextThatEndsWithIt) {
  // Holds a copy of the context from inside the callback, so its state can be checked again after
  // the run returns.
  std::optional<Context> seen;
  Status st = runHttpsTransfer(Context::background(), std::chrono::minutes(5), "https://x/y", [&](const Context& ctx) {
    EXPECT_FALSE(ctx.cancelled());
    seen = ctx;
    return httpsTransferEnd{};
  });
  EXPECT_TRUE(st);
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->cancelled()) << "the transfer's context outlived it";

  // A context that has ended starts no transfer.
  auto [ctx, cancel] = withCancel(Context::background());
  cancel();
  bool ran = false;
  st = runHttpsTransfer(ctx, std::chrono::minutes(5), "https://x/y", [&](const Context&) {
    ran = true;
    return httpsTransferEnd{};
  });
  EXPECT_FALSE(ran);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "Get \"https://x/y\": context canceled");

  // The limit bounds the transfer: with none left, none starts and the deadline is the cause.
  st = runHttpsTransfer(Context::background(), std::chrono::nanoseconds(0), "https://x/y", [&](const Context&) {
    ran = true;
    return httpsTransferEnd{};
  });
  // ran was never reset, so this also relies on the cancelled case above having left it false.
  EXPECT_FALSE(ran);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "Get \"https://x/y\": context deadline exceeded");
}

}  // namespace
}  // namespace ombrix::http
