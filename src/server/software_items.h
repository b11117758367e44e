#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <pugixml.hpp>
#include <string>

#include "server/http_transfer.h"
#include "util/fixed_text.h"

namespace ostrel {

// Information types of an item of the software list, by number.
enum SoftwareInfo : int {
  kInfoVersion = 0,
  kInfoShortName = 1,
  kInfoPublicName = 2,
  kInfoDownloadUrl = 3,
  kInfoSoftwareType = 4,
  kInfoPlatform = 5,
};

// One downloadable piece of software of the server's list.
class Software_Item {
 public:
  using ProgressCallback = std::function<void(int percent, void* user_data)>;

  // Copies one field into the buffer (at most size - 1 characters); throws for an unknown type.
  bool GetInfo(int type, char* buffer, std::size_t size) const;
  std::string GetInfo(int type) const;
  // Downloads the item's file with progress; true only for the whole file of a successful answer.
  bool Download(const char* target);

  void SetProgressCallback(ProgressCallback callback, void* user_data) {
    progress_ = std::move(callback);
    user_data_ = user_data;
  }
  // A flag that ends the download when set.
  void SetCancel(const std::atomic<bool>* cancel) { cancel_ = cancel; }

 private:
  friend class SoftwareItemList;
  pugi::xml_node node_;
  ProgressCallback progress_;
  void* user_data_ = nullptr;
  const std::atomic<bool>* cancel_ = nullptr;
  const TransferProxy* proxy_ = nullptr;  // the list's: an item is fetched the way the list was
  const DownloadSettings* settings_ = nullptr;
};

// The server's software list (software_info.xml, stored as sw_info.xml in the work folder), at most 200
// items.
class SoftwareItemList {
 public:
  static constexpr int kMaxItems = 200;

  explicit SoftwareItemList(const DownloadSettings& settings);

  void SetWorkFolder(const std::string& folder);
  void SetProxy(const char* proxy, const char* user, const char* password);
  // Downloads the list and builds the items; true, or throws.
  bool LoadSoftwareData();
  // Parses the local file into items; true, or throws.
  bool BuildItemsList();
  // The item with this short name, or null; throws when the list holds no items.
  Software_Item* FindItem(const std::string& short_name);

  int count() const { return count_; }
  const std::string& local_file() const { return local_file_; }
  const TransferProxy& proxy() const { return proxy_; }
  const DownloadSettings& settings() const { return settings_; }

 private:
  DownloadSettings settings_;
  pugi::xml_document document_;
  std::string local_file_;
  std::string work_folder_{"."};
  int count_ = 0;
  std::array<Software_Item, kMaxItems> items_;
  FixedText<512> base_url_;
  TransferProxy proxy_;
};

}  // namespace ostrel
