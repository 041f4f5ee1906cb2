// Error values: a message for people plus the cause it wraps, like "parse x: unexpected end".
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace ombrix {

// What went wrong, as decisions need it; set where the error is made and kept through wrapping, so
// that no decision depends on the wording.
enum class errorKind {
  other,
  notFound,
  alreadyExists,
  accessDenied,
  timedOut,
  cancelled,
  nobodySignedIn,  // no user at the console session
  cannotRun,       // the program itself could not be started (missing, not executable)
  exitStatus,      // a program ran and ended with a code other than 0 (the code is the number)
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string text, int code = 0, errorKind kind = errorKind::other)
      : text_(std::move(text)), code_(code), kind_(kind) {}

  // "context: cause", with the cause kept for inspection.
  static Error wrap(std::string_view context, Error cause) {
    Error e(std::string(context) + ": " + cause.text(), cause.code(), cause.kind());
    e.cause_ = std::make_shared<Error>(std::move(cause));
    return e;
  }
  // A full text that already names the cause ("set static ip on \"x\": ..."), cause kept.
  static Error withCause(std::string text, Error cause) {
    Error e(std::move(text), cause.code(), cause.kind());
    e.cause_ = std::make_shared<Error>(std::move(cause));
    return e;
  }

  const std::string& text() const { return text_; }
  // The system's own code when one is known (Win32 error, errno, a program's exit status), else 0.
  int code() const { return code_; }
  errorKind kind() const { return kind_; }
  bool is(errorKind k) const { return kind_ == k; }
  // The same error given another kind (a start that failed for want of its program: cannotRun).
  Error withKind(errorKind k) && {
    kind_ = k;
    return std::move(*this);
  }
  const Error* cause() const { return cause_.get(); }
  // The innermost error of the chain.
  const Error& root() const { return cause_ ? cause_->root() : *this; }
  // True when this error or one of its causes has the given text.
  bool contains(std::string_view text) const {
    return text_ == text || (cause_ && cause_->contains(text));
  }

 private:
  std::string text_;
  int code_ = 0;
  errorKind kind_ = errorKind::other;
  std::shared_ptr<const Error> cause_;
};

// A result that cannot be dropped: ignoring one is a compile error (-Werror=unused-result).
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using Base = std::expected<T, Error>;
  using Base::Base;
  Result() = default;
  Result(Base b) : Base(std::move(b)) {}
};
using Status = Result<void>;

inline std::unexpected<Error> fail(std::string text, int code = 0, errorKind kind = errorKind::other) {
  return std::unexpected<Error>(Error(std::move(text), code, kind));
}
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> failWrap(std::string_view context, Error cause) {
  return std::unexpected<Error>(Error::wrap(context, std::move(cause)));
}
inline Status ok() { return {}; }

}  // namespace ombrix
