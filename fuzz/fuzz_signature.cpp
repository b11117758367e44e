// Detached signature files as a server may send them: any bytes as the signature of any file, checked with
// the demo's publisher key. Nothing may crash, and nothing but the genuine signature may verify.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "fuzz_support.h"
#include "server/installer_signature.h"
#include "util/unique_fd.h"

namespace {

ostrel::UniqueFd MemoryFile(const std::uint8_t* data, std::size_t size) {
  ostrel::UniqueFd file(memfd_create("fuzz", MFD_CLOEXEC));
  if (file && size > 0 && write(file.get(), data, size) != static_cast<ssize_t>(size)) {
    file.Reset();
  }
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte says how much of the rest is the signature; the remainder is the file.
  if (size == 0) {
    return 0;
  }
  const std::size_t signature_size = std::min<std::size_t>(data[0] * 4u, size - 1);
  const ostrel::UniqueFd signature = MemoryFile(data + 1, signature_size);
  const ostrel::UniqueFd file = MemoryFile(data + 1 + signature_size, size - 1 - signature_size);
  std::string why;
  if (ostrel::VerifyDetachedSignature(file.get(), "file", signature.get(), "signature", OSTREL_PUBLIC_KEY,
                                      &why)) {
    __builtin_trap();  // a signature made without the private key verified
  }
  return 0;
}
