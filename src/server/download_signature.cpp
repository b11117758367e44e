#include "server/download_signature.h"

#include <cstdio>
#include <filesystem>

#include "platform/settings.h"
#include "server/installer_signature.h"

namespace ostrel {

bool DownloadsAuthenticated() {
  std::error_code error;
  return std::filesystem::is_regular_file(GetSetting(settings::kPublisherKey), error);
}

std::string UnauthenticatedDownloadsText() {
  return "Downloads are not authenticated: there is no publisher key at " +
         GetSetting(settings::kPublisherKey);
}

bool CheckDownloadSignature(const std::string& file, const std::string& signature_url,
                            const TransferProxy& proxy, std::string* why) {
  if (!DownloadsAuthenticated()) {
    return true;
  }
  const std::string signature = file + ".sig";
  HTTP_Worker_Proxy worker;
  proxy.ApplyTo(worker);
  worker.SetURL(signature_url.c_str());
  worker.SetTargetFile(signature);
  worker.SetMaxBytes(kMaxSignatureBytes);
  worker.Download();
  if (!worker.Succeeded()) {
    std::remove(signature.c_str());
    *why = "no signature at " + signature_url + " (" + worker.FailureReason() + ")";
    return false;
  }
  const bool genuine = VerifyDetachedSignature(file, signature, GetSetting(settings::kPublisherKey), why);
  std::remove(signature.c_str());
  return genuine;
}

}  // namespace ostrel
