#pragma once

#include <atomic>
#include <optional>
#include <pugixml.hpp>
#include <string>

#include "server/http_transfer.h"
#include "util/fixed_text.h"

namespace ostrel {

// Ids of the product data's features that Ostrel reads.
namespace product_feature {
inline constexpr int kShortSerialKeys = 92;  // serial numbers of at most 8 characters
inline constexpr int kLongSerialKeys = 7214;
inline constexpr int kFirmwareVersions = 103;
inline constexpr int kSensor = 105;
inline constexpr int kMinimumBandwidth = 108;
inline constexpr int kHdr = 112;
inline constexpr int kProtocols = 117;
inline constexpr int kLinkThroughput = 7263;
}  // namespace product_feature

// How the product data finds a camera's product: the feature holding the serial-number keys, and the
// camera's key, which that feature's text must contain.
struct ProductKey {
  int feature = 0;
  std::string key;
};
ProductKey ProductKeyOf(const std::string& serial);

// The update server's product data: downloads the file, finds a camera's product by its serial number,
// answers feature queries, gives the server's firmware version of one kind and downloads firmware images.
// One object serves one use (a scan-cycle step, a firmware update) on one thread.
class Prod_Data_Access {
 public:
  explicit Prod_Data_Access(const DownloadSettings& settings);

  void SetProxy(const char* proxy, const char* user, const char* password);
  // `folder` holds the local data file; the texts name it in `shown_folder` (as "temp", relative to the
  // working folder), or in `folder` itself when that is not given.
  void SetWorkFolder(const std::string& folder, const std::string& shown_folder = "");
  bool GetVersionDataFromServer();
  void SetCameraSN(const char* serial);
  void SetSid(const std::string& sid) { sid_ = sid; }
  void SetClient(const std::string& client) { client_ = client; }
  bool GetCurrentProductNode();
  // Single-value query of a feature on the current product; nothing when there is none.
  std::optional<std::string> GetFeatureValue(int id) const;
  // List query: appends the list entries to `list` (at most `size` - 1 characters) and returns the
  // single-value result as well.
  std::optional<std::string> GetFeatureList(int id, std::string* list, std::size_t size) const;
  void SetFirmwarePrefix(const char* prefix);
  bool GetFirmwareVersionForThisCamera(char* buffer, std::size_t size);
  bool DownloadFirmware(const std::string& target);
  // What the firmware of the current prefix is called in reasons ("FPGA firmware"); the prefix when unset.
  void SetFirmwareDescription(const std::string& description) { firmware_description_ = description; }
  // Why the last DownloadFirmware failed, in words for a line of its own; empty after a success.
  const std::string& download_failure() const { return download_failure_; }
  // A flag that ends a running download when set.
  void SetCancel(const std::atomic<bool>* cancel) { cancel_ = cancel; }

  bool ready() const { return ready_; }
  const std::string& product_file() const { return product_file_; }
  std::string product_name() const { return product_name_ != nullptr ? product_name_ : ""; }

 private:
  std::optional<std::string> Feature(const pugi::xml_node& product, int id, std::string* list,
                                     std::size_t size) const;

  DownloadSettings settings_;
  bool ready_ = false;
  bool loaded_ = false;  // the product file is in the document
  FixedText<200> serial_;
  FixedText<200> sid_;
  FixedText<100> client_;
  std::string work_folder_{"."};
  std::string product_file_;
  std::string shown_file_;              // the data file as the texts name it
  const char* product_name_ = nullptr;  // inside the loaded document
  FixedText<100> base_url_;
  pugi::xml_document document_;
  pugi::xml_node product_;
  TransferProxy proxy_;
  FixedText<512> firmware_prefix_;
  std::string firmware_description_;
  std::string download_failure_;
  const std::atomic<bool>* cancel_ = nullptr;
};

}  // namespace ostrel
