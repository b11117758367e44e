#pragma once

#include <string>

#include "server/http_transfer.h"

namespace ostrel {

// Downloads are authenticated when the publisher's key is present (the setting OSTREL_PUBLISHER_KEY names
// an existing file): the product data, the software list and firmware images must then carry a detached
// signature (their URL with ".sig") made with the publisher's key. Without a key they are taken as they
// come, as before.
bool DownloadsAuthenticated(const DownloadSettings& settings);
// The line that says downloads are not authenticated (for the log and the report).
std::string UnauthenticatedDownloadsText(const DownloadSettings& settings);

// Fetches the signature at `signature_url` beside the list `file` (named `list` on the server, through
// `proxy`) and verifies `file` with the publisher's key; a genuine list must also be at least as new as the
// newest one seen from this host (server/seen_lists.h). True when it is both, and when downloads are not
// authenticated; false with the reason in `why` otherwise.
bool CheckDownloadSignature(const std::string& file, const std::string& list,
                            const std::string& signature_url, const TransferProxy& proxy,
                            const DownloadSettings& settings, std::string* why);

// How a firmware image's signature check ended.
enum class ImageCheck { kGenuine, kNoSignature, kNotTheOneOffered };

// Fetches the signature at `signature_url` beside the image `file` and verifies it as the publisher's
// signature of the image's statement (util/firmware_statement.h): the file name asked for, the version the
// product data offers and the SHA-256 of what `file` holds. kGenuine also when downloads are not
// authenticated; otherwise the reason goes into `why`.
ImageCheck CheckFirmwareSignature(const std::string& file, const std::string& file_name,
                                  const std::string& version, const std::string& signature_url,
                                  const TransferProxy& proxy, const DownloadSettings& settings,
                                  std::string* why);

}  // namespace ostrel
