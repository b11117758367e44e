/*
 * Checks downloaded files against detached signatures made with the publisher's key. Both checks
 * first ask whether the key file exists and accept the download at once when it does not.
 * Otherwise they fetch the signature to the file's name plus ".sig", verify with it and remove it
 * again. One check covers the file's bytes alone, the other a statement that also names the image
 * and its version.
 */
#include "server/download_signature.h"

#include <fcntl.h>

#include <cstdio>
#include <filesystem>

#include "platform/settings.h"
#include "server/installer_signature.h"
#include "util/firmware_statement.h"
#include "util/unique_fd.h"

namespace ostrel {

bool DownloadsAuthenticated() {
  std::error_code error;
  return std::filesystem::is_regular_file(GetSetting(settings::kPublisherKey), error);
}

std::string UnauthenticatedDownloadsText() {
  return "Downloads are not authenticated: there is no publisher key at " +
         GetSetting(settings::kPublisherKey);
}

namespace {

// Fetches the signature at `signature_url` into `signature` (through `proxy`); false with the reason.
bool FetchSignature(const std::string& signature, const std::string& signature_url,
                    const TransferProxy& proxy, std::string* why) {
  HTTP_Worker_Proxy worker;
  proxy.ApplyTo(worker);
  worker.SetURL(signature_url.c_str());
  worker.SetTargetFile(signature);
  worker.SetMaxBytes(kMaxSignatureBytes);
  if (!worker.Download() || !worker.Succeeded()) {
    // Removes whatever a failed transfer left, so that no partial signature stays beside the
    // download.
    std::remove(signature.c_str());
    *why = "no signature at " + signature_url + " (" + worker.FailureReason() + ")";
    return false;
  }
  return true;
}

}  // namespace

bool CheckDownloadSignature(const std::string& file, const std::string& signature_url,
                            const TransferProxy& proxy, std::string* why) {
  if (!DownloadsAuthenticated()) {
    return true;
  }
  const std::string signature = file + ".sig";
  if (!FetchSignature(signature, signature_url, proxy, why)) {
    return false;
  }
  const bool genuine = VerifyDetachedSignature(file, signature, GetSetting(settings::kPublisherKey), why);
  std::remove(signature.c_str());
  return genuine;
}

ImageCheck CheckFirmwareSignature(const std::string& file, const std::string& file_name,
                                  const std::string& version, const std::string& signature_url,
                                  const TransferProxy& proxy, std::string* why) {
  if (!DownloadsAuthenticated()) {
    // No signature is fetched on this path and `why` stays unset, so kGenuine alone does not prove
    // that a signature was verified.
    return ImageCheck::kGenuine;
  }
  const std::string signature = file + ".sig";
  if (!FetchSignature(signature, signature_url, proxy, why)) {
    return ImageCheck::kNoSignature;
  }
  const UniqueFd image(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  const UniqueFd signature_fd(open(signature.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  // Only the name goes: a descriptor opened above keeps the signature readable until it closes, so
  // the later returns need no cleanup.
  std::remove(signature.c_str());
  const std::optional<std::string> digest = Sha256Hex(image.get());
  if (!digest) {
    *why = "cannot read " + file;
    return ImageCheck::kNotTheOneOffered;
  }
  // The digest ties the statement to the bytes read through `image`. A valid signature for version
  // 1.2 does not verify when 1.3 was offered, because the statement's text differs.
  return VerifySignedText(FirmwareStatement(file_name, version, *digest), file_name, signature_fd.get(),
                          signature, GetSetting(settings::kPublisherKey), why)
             ? ImageCheck::kGenuine
             : ImageCheck::kNotTheOneOffered;
}

}  // namespace ostrel
