/*
 * Builds the exact texts that signatures cover and derives their parts: a file name, an offered
 * version and a SHA-256 digest. The functions share no state. A missing version or unreadable file
 * comes back as nullopt, so callers can tell it from an empty text.
 */
#include "util/firmware_statement.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace ostrel {

std::string FirmwareStatement(const std::string& file_name, const std::string& version,
                              const std::string& sha256_hex) {
  // Signatures cover these bytes exactly, so changing a label, the order or a newline invalidates
  // those already issued.
  return "Velmora firmware image\nfile: " + file_name + "\nversion: " + version + "\nsha256: " + sha256_hex +
         "\n";
}

std::string InstallerStatement(const std::string& file_name, const std::string& version,
                               const std::string& sha256_hex) {
  return "Velmora software package\nfile: " + file_name + "\nversion: " + version +
         "\nsha256: " + sha256_hex + "\n";
}

std::string DownloadFileName(const std::string& url) {
  const std::size_t parameter = url.rfind("file=");
  if (parameter != std::string::npos) {
    // Without a following '&' the count is huge and substr stops at the end of the URL.
    return url.substr(parameter + 5, url.find('&', parameter) - parameter - 5);
  }
  // With no '/' at all, npos + 1 wraps to 0 and the whole text is returned.
  return url.substr(url.rfind('/') + 1);
}

std::string FirmwareFileName(const std::string& product, const std::string& prefix) {
  return "fw_" + product + "_type_" + prefix + ".bin";
}

std::optional<std::string> OfferedVersion(const std::string& versions, const std::string& prefix) {
  const std::size_t at = versions.find(prefix);
  if (prefix.empty() || at == std::string::npos) {
    return std::nullopt;
  }
  std::string version;
  // The 3 skips a two-character prefix and its colon: in "C1:2.25,F1:1.18", F1 stands at 8,
  // reading starts at 11 and gives "1.18".
  for (std::size_t i = at + 3; i < versions.size(); ++i) {
    const auto c = static_cast<unsigned char>(versions[i]);
    if (c == ',' || c < 0x20 || c > 0x7F) {
      break;
    }
    version += static_cast<char>(c);
  }
  return version;
}

std::optional<std::string> Sha256Hex(int fd) {
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (fd < 0 || !context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return std::nullopt;
  }
  std::vector<unsigned char> chunk(1 << 16);
  off_t offset = 0;
  // pread takes its own offset, so hashing starts at byte 0 wherever the descriptor stands and
  // leaves its position unchanged.
  for (ssize_t got = 0; (got = pread(fd, chunk.data(), chunk.size(), offset)) != 0; offset += got) {
    if (got < 0 || EVP_DigestUpdate(context.get(), chunk.data(), static_cast<std::size_t>(got)) != 1) {
      return std::nullopt;
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
    return std::nullopt;
  }
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 0xF];
  }
  return hex;
}

}  // namespace ostrel
