#pragma once

#include <optional>
#include <string>

namespace ostrel {

// What the publisher signs for a firmware image, so that a signature binds the image to what it is for: the
// file name asked for (the model and the kind), the version the signed product data offers for that model
// and kind, and the image's SHA-256. A genuine image of another model, kind or version does not match the
// statement the client rebuilds from what it asked for. Lines end with '\n':
//   Velmora firmware image
//   file: fw_PE013MG_type_F1.bin
//   version: 1.18
//   sha256: <64 lower-case hexadecimal digits>
std::string FirmwareStatement(const std::string& file_name, const std::string& version,
                              const std::string& sha256_hex);

// What the publisher signs for a package installer, likewise: the file name the software list's download URL
// names, the version the signed list offers with it and the installer's SHA-256. A genuine installer of
// another release served under the offered one's URL does not match:
//   Velmora software package
//   file: velmora_linux_sp_4.20.02.run
//   version: 4.20.02
//   sha256: <64 lower-case hexadecimal digits>
std::string InstallerStatement(const std::string& file_name, const std::string& version,
                               const std::string& sha256_hex);

// The file a download URL names: the value of its last "file=" parameter, else what follows its last '/'.
std::string DownloadFileName(const std::string& url);

// The image file's name on the update server for a product and a firmware prefix.
std::string FirmwareFileName(const std::string& product, const std::string& prefix);

// The version a product data's firmware versions text ("C1:2.25,F1:1.18") offers for a prefix, read as the
// client reads it: after the first place the prefix stands and its colon, up to a comma or a character
// outside printable ASCII. Nothing when the prefix is not there.
std::optional<std::string> OfferedVersion(const std::string& versions, const std::string& prefix);

// The SHA-256 of everything the descriptor holds from its start, in lower-case hexadecimal; nothing when it
// cannot be read.
std::optional<std::string> Sha256Hex(int fd);

}  // namespace ostrel
