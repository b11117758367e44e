#include "server/installer_signature.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "util/file_handle.h"

namespace ostrel {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

constexpr std::size_t kMaxSignatureFileBytes = 64u << 10;

bool Fail(std::string* why, const std::string& text) {
  if (why != nullptr) {
    *why = text;
  }
  return false;
}

}  // namespace

bool VerifyDetachedSignature(const std::string& file, const std::string& signature_file,
                             const std::string& public_key_file, std::string* why) {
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
  const FileHandle signature_stream(std::fopen(signature_file.c_str(), "rb"));
  const std::size_t signature_size =
      signature_stream ? std::fread(signature.data(), 1, signature.size(), signature_stream.get()) : 0;
  if (!signature_stream || std::ferror(signature_stream.get()) != 0 || signature_size == 0 ||
      signature_size > kMaxSignatureFileBytes) {
    return Fail(why, "no signature " + signature_file);
  }
  signature.resize(signature_size);
  const FileHandle data(std::fopen(file.c_str(), "rb"));
  if (!data) {
    return Fail(why, "cannot read " + file);
  }
  const std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
    return Fail(why, "the publisher key cannot verify SHA-256 signatures");
  }
  // The installer may be large: it is hashed in pieces, never held whole.
  std::vector<unsigned char> chunk(1 << 16);
  std::size_t got = 0;
  while ((got = std::fread(chunk.data(), 1, chunk.size(), data.get())) > 0) {
    if (EVP_DigestVerifyUpdate(context.get(), chunk.data(), got) != 1) {
      return Fail(why, "cannot hash " + file);
    }
  }
  if (std::ferror(data.get()) != 0) {
    return Fail(why, "cannot read " + file);
  }
  if (EVP_DigestVerifyFinal(context.get(), signature.data(), signature.size()) != 1) {
    return Fail(why, "the signature does not match " + file);
  }
  return true;
}

}  // namespace ostrel
