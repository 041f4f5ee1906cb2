/*
 * Computes a SHA-256 digest piece by piece with the Windows cryptography library. make() opens the
 * provider and a hash object, update() feeds data in order, and finishHex() gives the hex text and
 * drops the state. After that, both calls fail as spent, so each digest serves for one message.
 */
#include "platform/sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include <string>

namespace ombrix::platform {

namespace {
struct algClose {
  void operator()(void* h) const { BCryptCloseAlgorithmProvider(h, 0); }
};
struct hashClose {
  void operator()(void* h) const { BCryptDestroyHash(h); }
};
Error bcryptError(const char* op, NTSTATUS st) {
  return Error(std::string("sha256: ") + op + ": status " + std::to_string(static_cast<unsigned long>(st)),
               static_cast<int>(st));
}
}  // namespace

struct sha256Digest::state {
  // Members are destroyed in reverse order, so alg must stay declared first: the hash has to go
  // before its provider.
  std::unique_ptr<void, algClose> alg;
  std::unique_ptr<void, hashClose> hash;  // destroyed before alg
};

void sha256Digest::stateDelete::operator()(state* s) const noexcept { delete s; }

Result<sha256Digest> sha256Digest::make() {
  stateOwner s(new state);
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (NTSTATUS st = BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0); st < 0)
    return fail(bcryptError("open", st));
  // Each handle is owned as soon as it exists, so a failure in the next step still closes it.
  s->alg.reset(alg);
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (NTSTATUS st = BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0); st < 0)
    return fail(bcryptError("create", st));
  s->hash.reset(hash);
  return sha256Digest(std::move(s));
}

Status sha256Digest::update(std::string_view data) {
  if (!s_) return fail("sha256: spent");
  while (!data.empty()) {
    // The length parameter has 32 bits, so large input goes in pieces of at most 1 GiB: 2.5 GiB
    // takes three passes.
    ULONG n = static_cast<ULONG>(std::min<size_t>(data.size(), 1u << 30));
    NTSTATUS st = BCryptHashData(s_->hash.get(), reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())), n, 0);
    if (st < 0) return fail(bcryptError("update", st));
    data.remove_prefix(n);
  }
  return ok();
}

Result<std::string> sha256Digest::finishHex() {
  if (!s_) return fail("sha256: spent");
  unsigned char out[32];
  if (NTSTATUS st = BCryptFinishHash(s_->hash.get(), out, sizeof out, 0); st < 0) return fail(bcryptError("finish", st));
  // Reached only on success, because a finished hash object cannot take more data. The 32 bytes
  // become 64 hex digits.
  s_.reset();
  return lowerHex(out, sizeof out);
}

}  // namespace ombrix::platform
