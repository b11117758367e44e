/*
 * Checks that a file or a text matches a detached signature under a public key, using OpenSSL's
 * EVP verification with SHA-256. The forms differ only in where the bytes come from: the path form
 * opens both files and calls the descriptor form, which, like the text form, passes a feeding
 * callback to Verify. Verify loads the key, reads the signature and only then lets the callback
 * fill the digest.
 */
#include "server/installer_signature.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "util/file_handle.h"
#include "util/unique_fd.h"

namespace ostrel {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Equal to kMaxSignatureBytes, the download cap; were that raised alone, a larger signature would
// arrive and then be turned down here.
constexpr std::size_t kMaxSignatureFileBytes = 64u << 10;

// Returns false so that a caller can store the reason and leave in one statement; a null `why`
// drops the reason.
bool Fail(std::string* why, const std::string& text) {
  if (why != nullptr) {
    *why = text;
  }
  return false;
}

}  // namespace

bool VerifyDetachedSignature(const std::string& file, const std::string& signature_file,
                             const std::string& public_key_file, std::string* why) {
  // Failed opens are not handled here: the overload called below turns a negative descriptor into
  // a reason.
  const UniqueFd data(open(file.c_str(), O_RDONLY | O_CLOEXEC));
  const UniqueFd signature(open(signature_file.c_str(), O_RDONLY | O_CLOEXEC));
  return VerifyDetachedSignature(data.get(), file, signature.get(), signature_file, public_key_file, why);
}

namespace {

// Verifies what `feed` hands to the digest (false: a read failed) against the signature file.
bool Verify(const std::string& data_name, int signature_file, const std::string& signature_name,
            const std::string& public_key_file, const std::function<bool(EVP_MD_CTX*)>& feed,
            std::string* why) {
  const FileHandle key_file(std::fopen(public_key_file.c_str(), "rb"));
  if (!key_file) {
    return Fail(why, "no publisher key " + public_key_file);
  }
  const std::unique_ptr<EVP_PKEY, KeyFree> key(PEM_read_PUBKEY(key_file.get(), nullptr, nullptr, nullptr));
  if (!key) {
    return Fail(why, "unreadable publisher key " + public_key_file);
  }
  // A signature is small: anything larger (or unreadable, a folder say) is no signature.
  std::vector<unsigned char> signature(kMaxSignatureFileBytes + 1);
  // The buffer's extra byte reveals an oversized file: 65536 bytes pass, while a longer file
  // yields 65537 and is refused.
  const ssize_t signature_size =
      signature_file >= 0 ? pread(signature_file, signature.data(), signature.size(), 0) : -1;
  if (signature_size <= 0 || static_cast<std::size_t>(signature_size) > kMaxSignatureFileBytes) {
    return Fail(why, "no signature " + signature_name);
  }
  signature.resize(static_cast<std::size_t>(signature_size));
  const std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
    return Fail(why, "the publisher key cannot verify SHA-256 signatures");
  }
  if (!feed(context.get())) {
    return Fail(why, "cannot read " + data_name);
  }
  // The result is 1 only for a match; a mismatch gives 0 and other errors may be negative, so
  // testing for non-zero would accept errors.
  if (EVP_DigestVerifyFinal(context.get(), signature.data(), signature.size()) != 1) {
    return Fail(why, "the signature does not match " + data_name);
  }
  return true;
}

}  // namespace

bool VerifyDetachedSignature(int file, const std::string& file_name, int signature_file,
                             const std::string& signature_name, const std::string& public_key_file,
                             std::string* why) {
  if (file < 0) {
    return Fail(why, "cannot read " + file_name);
  }
  return Verify(
      file_name, signature_file, signature_name, public_key_file,
      [file](EVP_MD_CTX* context) {
        // The installer may be large: it is hashed in pieces, never held whole.
        std::vector<unsigned char> chunk(1 << 16);
        off_t offset = 0;
        // pread returns 0 at the end of the file. A file of 150000 bytes is read as 65536, 65536
        // and 18928 bytes, then 0. A negative result leaves the loop before it can reach the cast
        // or the offset.
        for (ssize_t got = 0; (got = pread(file, chunk.data(), chunk.size(), offset)) != 0; offset += got) {
          if (got < 0 || EVP_DigestVerifyUpdate(context, chunk.data(), static_cast<std::size_t>(got)) != 1) {
            return false;
          }
        }
        return true;
      },
      why);
}

bool VerifySignedText(const std::string& text, const std::string& text_name, int signature_file,
                      const std::string& signature_name, const std::string& public_key_file,
                      std::string* why) {
  return Verify(
      text_name, signature_file, signature_name, public_key_file,
      [&text](EVP_MD_CTX* context) { return EVP_DigestVerifyUpdate(context, text.data(), text.size()) == 1; },
      why);
}

}  // namespace ostrel
