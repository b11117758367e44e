/*
 * Fetches the product data, finds one camera's product in it and uses that product to answer
 * feature queries, read the offered firmware version and download the image. Starting a fetch
 * clears loaded_, so the next GetCurrentProductNode parses the local file into document_ again.
 * product_ and product_name_ point into that document and last until the next parse. The serial
 * number must be set before the search; a version or an image needs a found product and a firmware
 * prefix.
 */
#include "server/prod_data_access.h"

#include "server/download_signature.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "firmware/serial_number_codec.h"
#include "server/http_transfer.h"
#include "util/error.h"
#include "util/firmware_statement.h"
#include "util/product_data.h"
#include "util/running_log.h"

namespace ostrel {

namespace {

std::string PathMessage(const char* format, const std::string& path) {
  return Format(format, path.c_str()).substr(0, 259);
}

}  // namespace

// Serials of more than 8 characters are looked up by their first five: "ABCDE12345" gives "ABCDE".
// Shorter ones are read as hexadecimal and masked: 0x12345678 & 0xF00FF is 0x40078, so "12345678"
// gives "0x40078". Text that does not start with a hexadecimal number counts as 0 and gives
// "0x00000".
ProductKey ProductKeyOf(const std::string& serial) {
  if (serial.size() > 8) {
    return {product_feature::kLongSerialKeys, serial.substr(0, 5)};
  }
  unsigned int value = 0;
  if (std::sscanf(serial.c_str(), "%x", &value) != 1) {
    value = 0;
  }
  return {product_feature::kShortSerialKeys, Format("0x%05X", value & 0xF00FFu)};
}

Prod_Data_Access::Prod_Data_Access(const DownloadSettings& settings)
    : settings_(settings), base_url_(UpdateServerBaseUrl(settings)) {
  SetWorkFolder(".");
}

void Prod_Data_Access::SetProxy(const char* proxy, const char* user, const char* password) {
  proxy_.Set(proxy, user, password);
}

void Prod_Data_Access::SetWorkFolder(const std::string& folder, const std::string& shown_folder) {
  loaded_ = false;
  work_folder_ = folder;
  product_file_ = work_folder_ + "/" + "fw_info.xml";
  shown_file_ = (shown_folder.empty() ? folder : shown_folder) + "/" + "fw_info.xml";
}

bool Prod_Data_Access::GetVersionDataFromServer() {
  try {
    HTTP_Downloader worker(settings_);
    proxy_.ApplyTo(worker);
    const std::string url = (base_url_.str() + "file=products_info.xml").substr(0, 259);
    worker.SetURL(url.c_str());
    // The old file goes first, so a transfer that ends in an exception leaves no earlier data to
    // be parsed.
    std::remove(product_file_.c_str());
    worker.SetTargetFile(product_file_);
    worker.SetMaxBytes(kMaxListBytes);
    loaded_ = false;  // a new file is parsed again
    // An error page, a cut body or a part is no product data: it is never kept, nor parsed.
    if (worker.Download() && worker.Succeeded()) {
      std::string why;
      // The signature is checked for the name the server uses, products_info.xml, not for the
      // local name fw_info.xml.
      if (CheckDownloadSignature(product_file_, "products_info.xml", url + ".sig", proxy_, settings_, &why)) {
        return true;
      }
      std::remove(product_file_.c_str());  // forged or unproven data is not kept
      Log("Product data download from server failed\n");
      Log("%s\n", why.c_str());
      return false;
    }
    std::remove(product_file_.c_str());
    Log("Product data download from server failed\n");
    Log("%s\n", worker.FailureReason().c_str());
    return false;
  } catch (const Error& error) {
    Log("Exception %s\n", error.what());
    return false;
  }
}

// Serials of more than 8 characters must decode and pass CheckSerialNumber, where 0 means valid;
// shorter ones are stored as they are. A throw leaves the earlier serial in place.
void Prod_Data_Access::SetCameraSN(const char* serial) {
  if (serial == nullptr) {
    throw Error("Prod_Data_Access::SetCameraSN invalid serial number");
  }
  if (std::string(serial).size() > 8) {
    PackedSerialNumber packed;
    if (!DecodeSerialNumber(serial, &packed)) {
      throw Error("Prod_Data_Access::SetCameraSN failed to convert serial number string");
    }
    if (CheckSerialNumber(packed) != 0) {
      throw Error("Prod_Data_Access::SetCameraSN serial number is not valid");
    }
  }
  serial_ = serial;
}

// Returns false when the data is readable but no product matches; a file that cannot be opened or
// parsed, or that lists no products, throws instead.
bool Prod_Data_Access::GetCurrentProductNode() {
  // The file is parsed once and then searched for each camera.
  if (!loaded_ && !std::ifstream(product_file_)) {
    throw Error(PathMessage("GetCurrentProductNode ERROR: can not open file %s", shown_file_));
  }
  if (!loaded_ && !document_.load_file(product_file_.c_str())) {
    // The document is empty now: what the last product pointed into is gone with it.
    product_ = pugi::xml_node();
    product_name_ = nullptr;
    throw Error(PathMessage("GetCurrentProductNode ERROR: can not parse product info file %s", shown_file_));
  }
  loaded_ = true;
  const pugi::xpath_node_set products = document_.select_nodes("/velmora_products/velmora_product");
  // Cleared before the search, so that a camera without a match does not keep the product of the
  // camera before it.
  product_ = pugi::xml_node();
  product_name_ = nullptr;
  if (products.empty()) {
    throw Error(
        PathMessage("GetCurrentProductNode ERROR: XML file (%s) does not contain product data", shown_file_));
  }
  const ProductKey key = ProductKeyOf(serial_.str());
  for (const pugi::xpath_node& candidate : products) {
    // The keys may be a single value or a list; without a single value, up to 199 characters of
    // the list are searched.
    std::optional<std::string> text = Feature(candidate.node(), key.feature, nullptr, 0);
    if (!text) {
      std::string list;
      Feature(candidate.node(), key.feature, &list, 200);
      text = list;
    }
    // The key may stand anywhere in the text, and the first product that contains it wins:
    // "0x40078" is found in "0x10022,0x40078".
    if (text->empty() || text->find(key.key) == std::string::npos) {
      continue;
    }
    product_ = candidate.node();
    ready_ = true;
    // Points into document_. A product without a name gives an empty text here, which
    // DownloadFirmware refuses.
    product_name_ = product_.child("name").child_value();
    return true;
  }
  return false;
}

std::optional<std::string> Prod_Data_Access::Feature(const pugi::xml_node& product, int id, std::string* list,
                                                     std::size_t size) const {
  return ProductFeature(product, id, list, size);
}

std::optional<std::string> Prod_Data_Access::GetFeatureValue(int id) const {
  return Feature(product_, id, nullptr, 0);
}

std::optional<std::string> Prod_Data_Access::GetFeatureList(int id, std::string* list,
                                                            std::size_t size) const {
  return Feature(product_, id, list, size);
}

void Prod_Data_Access::SetFirmwarePrefix(const char* prefix) {
  if (prefix == nullptr) {
    throw Error("Prod_Data_Access::SetFirmwarePrefix invalid firmware prefix string");
  }
  if (*prefix == '\0') {
    throw Error("Prod_Data_Access::SetFirmwarePrefix firmware prefix is empty");
  }
  firmware_prefix_ = prefix;
}

// Throws when a call that must come first is missing, and returns false when the product offers no
// version for the current prefix. The buffer is zeroed before the lookup, so after false it holds
// an empty text if size is above 0.
bool Prod_Data_Access::GetFirmwareVersionForThisCamera(char* buffer, std::size_t size) {
  if (!ready_) {
    throw Error(
        "GetFirmwareVersionForThisCamera - Version data is not ready. Please download and parse them first.");
  }
  if (buffer == nullptr) {
    throw Error("Version buffer array is NULL");
  }
  std::fill(buffer, buffer + size, '\0');
  const std::optional<std::string> versions = GetFeatureValue(product_feature::kFirmwareVersions);
  if (!versions) {
    return false;
  }
  if (firmware_prefix_.empty()) {
    throw Error("GetFirmwareVersionForThisCamera - Invalid firmware prefix");
  }
  const std::optional<std::string> version = OfferedVersion(*versions, firmware_prefix_.str());
  if (!version) {
    return false;
  }
  // A version too long for the buffer is cut to size - 1 characters: 100 bytes hold 99 and the
  // final zero. With size 0 nothing is written.
  if (size > 0) {
    const std::size_t copied = std::min(version->size(), size - 1);
    std::copy_n(version->begin(), copied, buffer);
    buffer[copied] = '\0';
  }
  return true;
}

// Without a found product or its name this throws to the caller. An Error raised inside the try
// block, for a missing prefix for example, becomes false with its text in download_failure_. A
// failed transfer or a refused image is removed from the target.
bool Prod_Data_Access::DownloadFirmware(const std::string& target) {
  if (!ready_) {
    throw Error("DownloadFirmware - Version data is not ready. Please download and parse them first.");
  }
  if (product_name_ == nullptr || *product_name_ == '\0') {
    throw Error("DownloadFirmware - current product name is empty");
  }
  try {
    if (firmware_prefix_.empty()) {
      throw Error("Prod_Data_Access::DownloadFirmware ERROR: Firmware prefix is not defined");
    }
    // The values are escaped: a product name or serial number cannot add query keys or change the path.
    const std::string url =
        Format("%sfile=fw_%s_type_%s.bin&sn=%s&sid=%s&client=%s", base_url_.c_str(),
               EscapeQueryValue(product_name_).c_str(), EscapeQueryValue(firmware_prefix_.str()).c_str(),
               EscapeQueryValue(serial_.str()).c_str(), EscapeQueryValue(sid_.str()).c_str(),
               EscapeQueryValue(client_.str()).c_str())
            .substr(0, 299);
    download_failure_.clear();
    HTTP_Downloader worker(settings_);
    proxy_.ApplyTo(worker);
    std::remove(target.c_str());
    worker.SetURL(url.c_str());
    worker.SetTargetFile(target);
    worker.SetMaxBytes(kMaxFirmwareBytes);
    worker.SetCancel(cancel_);
    worker.Start();
    while (!worker.Step(10)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // An error page, a cut body or a refused connection is no firmware image.
    if (!worker.Succeeded()) {
      download_failure_ = worker.FailureReason();
      std::remove(target.c_str());
      Log("Firmware download failed: %s\n", download_failure_.c_str());
      return false;
    }
    // An image is programmed only when its publisher signed it for this model, kind and offered version
    // (when downloads are authenticated).
    const std::string file_name = FirmwareFileName(product_name_, firmware_prefix_.str());
    char offered[100] = {};
    const bool has_version = GetFirmwareVersionForThisCamera(offered, sizeof offered) && offered[0] != '\0';
    const std::string what = std::string(product_name_) + " " +
                             (firmware_description_.empty() ? firmware_prefix_.str() : firmware_description_);
    const std::string signature_url =
        Format("%sfile=fw_%s_type_%s.bin.sig", base_url_.c_str(), EscapeQueryValue(product_name_).c_str(),
               EscapeQueryValue(firmware_prefix_.str()).c_str());
    std::string why;
    // With authenticated downloads and no offered version there is nothing to hold the image
    // against, so it is refused without calling CheckFirmwareSignature.
    const ImageCheck check =
        DownloadsAuthenticated(settings_) && !has_version
            ? ImageCheck::kNotTheOneOffered
            : CheckFirmwareSignature(target, file_name, offered, signature_url, proxy_, settings_, &why);
    if (check != ImageCheck::kGenuine) {
      std::remove(target.c_str());
      // The first cause that applies is named. For product "CamA", description "FPGA firmware" and
      // version "2.1", a mismatch reads "the image is not the one the product data offers for CamA
      // FPGA firmware 2.1".
      download_failure_ =
          !has_version ? "the product data offers no " + what
          : check == ImageCheck::kNoSignature
              ? why
              : "the image is not the one the product data offers for " + what + " " + offered;
      Log("Firmware download failed: %s\n", download_failure_.c_str());
      if (!why.empty() && why != download_failure_) {
        Log("%s\n", why.c_str());
      }
      return false;
    }
    return true;
  } catch (const Error& error) {
    download_failure_ = error.what();
    Log("Exception %s\n", error.what());
    return false;
  }
}

}  // namespace ostrel
