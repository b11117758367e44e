#include "server/software_items.h"

#include "server/download_signature.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "server/http_transfer.h"
#include "util/error.h"
#include "util/running_log.h"

namespace ostrel {

namespace {

// xml_data_binds: the element of each information type.
constexpr const char* kInfoElements[] = {"version",      "short_name",       "public_name",
                                         "download_url", "id_software_type", "id_platform"};

}  // namespace

// The type is an index into kInfoElements, whose order must match the SoftwareInfo enum; -1 or 6
// throws. An element missing from the item gives an empty text, not an error.
bool Software_Item::GetInfo(int type, char* buffer, std::size_t size) const {
  if (type < 0 || type >= static_cast<int>(std::size(kInfoElements))) {
    throw Error("Software_Item::GetInfo - Information type was not found in xml_data_binds");
  }
  CopyCut(buffer, size, node_.child(kInfoElements[type]).first_child().value());
  return true;
}

std::string Software_Item::GetInfo(int type) const {
  // Values longer than 999 characters are cut to fit this buffer.
  std::vector<char> buffer(1000);
  GetInfo(type, buffer.data(), buffer.size());
  return buffer.data();
}

bool Software_Item::Download(const char* target) {
  if (target == nullptr) {
    throw Error("Invalid filename");
  }
  try {
    char url[1000] = {};
    if (!GetInfo(kInfoDownloadUrl, url, sizeof url)) {
      throw Error("Can not get URL from information file");
    }
    Log("Downloading url:%s\n", url);
    HTTP_Downloader worker(*settings_);
    if (proxy_ != nullptr) {
      proxy_->ApplyTo(worker);
    }
    worker.SetURL(url);
    worker.SetTargetFile(target);
    worker.SetMaxBytes(kMaxInstallerBytes);
    worker.SetCancel(cancel_);
    worker.Start();
    while (!worker.Step(10)) {
      if (progress_) {
        progress_(static_cast<int>(worker.GetProgress()), user_data_);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // An error page or a cut file is no installer.
    if (!worker.Succeeded()) {
      Log("Download failed: %s\n", worker.FailureReason().c_str());
      return false;
    }
    return true;
  } catch (const Error& error) {
    Log("Exception %s\n", error.what());
    throw Error("Error on download");
  }
}

SoftwareItemList::SoftwareItemList(const DownloadSettings& settings)
    : settings_(settings), base_url_(UpdateServerBaseUrl(settings)) {
  SetWorkFolder(".");
}

void SoftwareItemList::SetWorkFolder(const std::string& folder) {
  work_folder_ = folder;
  local_file_ = work_folder_ + "/" + "sw_info.xml";
}

void SoftwareItemList::SetProxy(const char* proxy, const char* user, const char* password) {
  proxy_.Set(proxy, user, password);
}

bool SoftwareItemList::LoadSoftwareData() {
  try {
    HTTP_Downloader worker(settings_);
    std::remove(local_file_.c_str());
    proxy_.ApplyTo(worker);
    const std::string url = base_url_.str() + "file=software_info.xml";
    worker.SetURL(url.c_str());
    worker.SetTargetFile(local_file_);
    worker.SetMaxBytes(kMaxListBytes);
    if (!worker.Download() || !worker.Succeeded()) {
      // An error page, a cut body or a part is no list: without the file the list is not there.
      std::remove(local_file_.c_str());
      Log("Software list download failed: %s\n", worker.FailureReason().c_str());
    } else if (std::string why; !CheckDownloadSignature(local_file_, "software_info.xml", url + ".sig",
                                                        proxy_, settings_, &why)) {
      std::remove(local_file_.c_str());  // a forged list could name any installer or version
      throw Error("Software list download failed: " + why);
    }
  } catch (const Error& error) {
    Log("Exception %s\n", error.what());
    throw Error("Error on download");
  }
  return BuildItemsList();
}

bool SoftwareItemList::BuildItemsList() {
  count_ = 0;
  for (Software_Item& item : items_) {
    item.node_ = pugi::xml_node();
  }
  document_.reset();
  const pugi::xml_parse_result result = document_.load_file(local_file_.c_str());
  Log("XML file results:%s\n", result.description());
  if (!result) {
    throw Error("GetCurrentProductNode can not parse product info file");
  }
  const pugi::xpath_node_set items = document_.select_nodes("/software_updates/item");
  Log("BuildItemsList Software Items:");
  for (const pugi::xpath_node& item : items) {
    if (count_ >= kMaxItems) {
      break;
    }
    Software_Item& entry = items_[static_cast<std::size_t>(count_++)];
    entry.node_ = item.node();
    entry.proxy_ = &proxy_;
    entry.settings_ = &settings_;
  }
  return true;
}

// The first match wins, compared exactly and with case. The pointer leads into the list's own
// array, so after the next BuildItemsList it may stand for a different item.
Software_Item* SoftwareItemList::FindItem(const std::string& short_name) {
  if (count_ == 0) {
    throw Error("There are no software items available");
  }
  for (int i = 0; i < count_; ++i) {
    char name[200] = {};
    items_[static_cast<std::size_t>(i)].GetInfo(kInfoShortName, name, sizeof name);
    if (short_name == name) {
      return &items_[static_cast<std::size_t>(i)];
    }
  }
  return nullptr;
}

}  // namespace ostrel
