#include "server/server_data.h"

#include "inventory/issue_ids.h"
#include "inventory/issue_list.h"
#include "inventory/property_names.h"
#include "inventory/ve_cam_controller.h"
#include "server/download_signature.h"
#include "server/prod_data_access.h"
#include "util/error.h"
#include "util/running_log.h"

namespace ostrel {

namespace {

// Limit applied to both the serial number and the unique id before they are handed over.
constexpr std::size_t kSerialChars = 20;

void WriteServerFacts(Prod_Data_Access& data, veCam& camera) {
  for (const auto& [prefix, parameter] : kOfferedFirmware) {
    data.SetFirmwarePrefix(prefix);
    char version[100] = {};
    if (!data.GetFirmwareVersionForThisCamera(version, sizeof version) && std::string(prefix) == "C1") {
      Log("No version C1 available for this product");
    }
    camera.SetParamValue(parameter, version);
  }
  const auto feature = [&](int id, const char* parameter) {
    if (const std::optional<std::string> value = data.GetFeatureValue(id)) {
      camera.SetParamValue(parameter, *value);
    }
  };
  feature(product_feature::kMinimumBandwidth, prop::kMinBwLimit);
  feature(product_feature::kHdr, prop::kHdrSupport);
  feature(product_feature::kSensor, prop::kSensorModel);
  std::string protocols;
  data.GetFeatureList(product_feature::kProtocols, &protocols, 400);
  if (!protocols.empty()) {
    camera.SetParamValue("protocol_avail", protocols);
  }
  feature(product_feature::kLinkThroughput, prop::kLinkTroughput);
}

}  // namespace

void GetDataFromServer(veCam_Controller& controller) {
  Log("GetDataFromServer started\n");
  // Whatever comes from the server is taken on trust without the publisher's key: the user is told.
  const DownloadSettings settings = DownloadSettings::Of(*controller.ports().settings);
  if (!DownloadsAuthenticated(settings)) {
    controller.issues.NewPublicIssue(issue_id::kDownloadsNotAuthenticated, kIssueWarning, "", "", "");
  }
  try {
    Prod_Data_Access data(settings);
    const ProxySettings proxy = controller.GetProxy();
    if (proxy.enabled) {
      data.SetProxy(proxy.server.c_str(), proxy.user.c_str(), proxy.password.c_str());
    }
    data.SetWorkFolder(controller.WorkPath("temp"), "temp");
    if (!controller.product_data_downloaded()) {
      if (!data.GetVersionDataFromServer()) {
        throw Error("GetVersionDataFromServer error");
      }
      controller.MarkProductDataDownloaded();
    }
    for (veCam& camera : controller.cameras.records) {
      if (camera.state == kStateFree) {
        continue;
      }
      data.SetCameraSN(camera.GetParam(prop::kSerialNumber).substr(0, kSerialChars).c_str());
      data.SetSid(camera.GetParam(prop::kUniqueId).substr(0, kSerialChars));
      if (data.GetCurrentProductNode()) {
        WriteServerFacts(data, camera);
      }
    }
  } catch (const Error& error) {
    Log("GetDataFromServer - error %s\n", error.what());
    controller.ports().debug->OutputDebugStringA(error.what());
    if (!controller.issues.HasIssue(issue_id::kServerUnreachable, "")) {  // once per cycle
      controller.issues.NewPublicIssue(issue_id::kServerUnreachable, kIssueWarning, "", "", "");
    }
  }
  Log("GetDataFromServer finished\n");
}

}  // namespace ostrel
