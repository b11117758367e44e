#pragma once

#include <string>

namespace ostrel {

// Checks who made a downloaded program before it may run: the detached signature file (DER, SHA-256 with
// the publisher's RSA or EC key, as `openssl dgst -sha256 -sign` writes it) must verify the whole file
// against the public key in the PEM file. False with the reason in *why for a missing or unreadable key,
// file or signature, and for a signature that does not match.
bool VerifyDetachedSignature(const std::string& file, const std::string& signature_file,
                             const std::string& public_key_file, std::string* why);
// The same on open files, read from their start: what is checked is exactly what the descriptors hold,
// whatever happens to the names meanwhile. The names are for the reasons only.
bool VerifyDetachedSignature(int file, const std::string& file_name, int signature_file,
                             const std::string& signature_name, const std::string& public_key_file,
                             std::string* why);
// The same for a text held in memory (a statement of what a file is for) and an open signature file.
bool VerifySignedText(const std::string& text, const std::string& text_name, int signature_file,
                      const std::string& signature_name, const std::string& public_key_file,
                      std::string* why);

}  // namespace ostrel
