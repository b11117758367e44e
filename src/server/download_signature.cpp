/*
 * Decides whether a downloaded list or firmware image may be used, by fetching a detached
 * signature and checking it with the publisher's key. Both checks pass at once when no key file
 * exists. Otherwise the signature is stored beside the file as ".sig" and deleted before the check
 * returns. Lists are verified as files and then compared with those seen before; images are
 * verified through a statement rebuilt from name, version and digest.
 */
#include "server/download_signature.h"

#include <fcntl.h>

#include <cstdio>
#include <filesystem>

#include "platform/settings.h"
#include "server/installer_signature.h"
#include "server/seen_lists.h"
#include "util/firmware_statement.h"
#include "util/unique_fd.h"

namespace ostrel {

// The error_code overload makes a missing path or a folder give false instead of throwing.
bool DownloadsAuthenticated(const DownloadSettings& settings) {
  std::error_code error;
  return std::filesystem::is_regular_file(settings.publisher_key, error);
}

std::string UnauthenticatedDownloadsText(const DownloadSettings& settings) {
  return "Downloads are not authenticated: there is no publisher key at " + settings.publisher_key;
}

namespace {

// Fetches the signature at `signature_url` into `signature` (through `proxy`); false with the reason.
bool FetchSignature(const std::string& signature, const std::string& signature_url,
                    const TransferProxy& proxy, const DownloadSettings& settings, std::string* why) {
  HTTP_Worker_Proxy worker(settings);
  proxy.ApplyTo(worker);
  worker.SetURL(signature_url.c_str());
  worker.SetTargetFile(signature);
  // This cap also picks the time-out: 64 KiB is within the 16 MiB list cap, so list_seconds
  // applies.
  worker.SetMaxBytes(kMaxSignatureBytes);
  // Download() is also true for an error page with a body, such as a 404; Succeeded() requires a
  // 2xx status.
  if (!worker.Download() || !worker.Succeeded()) {
    // An error page that came through whole has already been moved to this path.
    std::remove(signature.c_str());
    *why = "no signature at " + signature_url + " (" + worker.FailureReason() + ")";
    return false;
  }
  return true;
}

}  // namespace

bool CheckDownloadSignature(const std::string& file, const std::string& list,
                            const std::string& signature_url, const TransferProxy& proxy,
                            const DownloadSettings& settings, std::string* why) {
  if (!DownloadsAuthenticated(settings)) {
    return true;
  }
  const std::string signature = file + ".sig";
  if (!FetchSignature(signature, signature_url, proxy, settings, why)) {
    return false;
  }
  const bool genuine = VerifyDetachedSignature(file, signature, settings.publisher_key, why);
  std::remove(signature.c_str());
  if (!genuine) {
    return false;
  }
  *why = SeenLists(settings).Accept(file, list);
  // An empty text from Accept means the list was taken.
  return why->empty();
}

ImageCheck CheckFirmwareSignature(const std::string& file, const std::string& file_name,
                                  const std::string& version, const std::string& signature_url,
                                  const TransferProxy& proxy, const DownloadSettings& settings,
                                  std::string* why) {
  if (!DownloadsAuthenticated(settings)) {
    return ImageCheck::kGenuine;
  }
  const std::string signature = file + ".sig";
  if (!FetchSignature(signature, signature_url, proxy, settings, why)) {
    return ImageCheck::kNoSignature;
  }
  const UniqueFd image(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  const UniqueFd signature_fd(open(signature.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  // The open descriptor keeps the contents readable after the name is gone.
  std::remove(signature.c_str());
  const std::optional<std::string> digest = Sha256Hex(image.get());
  if (!digest) {
    *why = "cannot read " + file;
    return ImageCheck::kNotTheOneOffered;
  }
  // A different name, version or content changes the statement, so the signature no longer
  // matches.
  return VerifySignedText(FirmwareStatement(file_name, version, *digest), file_name, signature_fd.get(),
                          signature, settings.publisher_key, why)
             ? ImageCheck::kGenuine
             : ImageCheck::kNotTheOneOffered;
}

}  // namespace ostrel
