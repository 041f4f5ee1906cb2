/*
 * Computes a SHA-256 digest piece by piece through OpenSSL's EVP calls: make() starts the context,
 * update() feeds it in order, and finishHex() returns the lower-case hex text and ends the
 * object's use.
 */
#include "platform/sha256.h"

#include <openssl/evp.h>

namespace ombrix::platform {

struct sha256Digest::state {
  struct ctxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, ctxFree> ctx;
};

void sha256Digest::stateDelete::operator()(state* s) const noexcept { delete s; }

Result<sha256Digest> sha256Digest::make() {
  stateOwner s(new state);
  s->ctx.reset(EVP_MD_CTX_new());
  if (!s->ctx || EVP_DigestInit_ex(s->ctx.get(), EVP_sha256(), nullptr) != 1) return fail("sha256: could not start");
  return sha256Digest(std::move(s));
}

Status sha256Digest::update(std::string_view data) {
  if (!s_ || EVP_DigestUpdate(s_->ctx.get(), data.data(), data.size()) != 1) return fail("sha256: update failed");
  return ok();
}

Result<std::string> sha256Digest::finishHex() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!s_ || EVP_DigestFinal_ex(s_->ctx.get(), out, &n) != 1) return fail("sha256: finish failed");
  // The null s_ makes a second finishHex() or a late update() fail instead of reaching a finalised
  // context.
  s_.reset();
  return lowerHex(out, n);
}

}  // namespace ombrix::platform
