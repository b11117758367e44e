/*
 * Defines the texts under which a camera's properties are stored in veCam's table, and the lists
 * of them that the tabs and the camera list show. The table finds an entry by exact comparison, so
 * writer and reader must use the same text, including case, spaces and periods. A name must stay
 * below 30 characters with any suffix, or SetParamValue does not store it. The lists repeat the
 * texts as literals, so a text changed in a constant must be changed there too.
 */
#pragma once

#include <array>

namespace ostrel {

// The camera record's property names: the keys every subsystem shares.
namespace prop {
inline constexpr const char* kOrderId = "order_id";
// The veCam accessors for this key cut the text to 19 characters both when storing and when
// reading.
inline constexpr const char* kSerialNumber = "serial number";
// This path and devicePath are separate entries; their veCam getters return at most 259 characters
// of each.
inline constexpr const char* kDeviceLocPath = "deviceLocPath";
inline constexpr const char* kDevicePath = "devicePath";
inline constexpr const char* kModelName = "model name";
// GetProgrammingWay looks the family up by this value, so without a known family here it throws.
inline constexpr const char* kCameraFamily = "camera family";
inline constexpr const char* kInterface = "interface";
inline constexpr const char* kDeviceUserId = "device user id";
inline constexpr const char* kDevUidMaxLen = "dev uid max len";
inline constexpr const char* kFormat = "format";
inline constexpr const char* kProtocol = "protocol";
inline constexpr const char* kHwRevision = "hw revision";
inline constexpr const char* kDeviceDriver = "device driver";
inline constexpr const char* kBandwidth = "bandwidth";
inline constexpr const char* kDefectPixels = "defect pixels";
inline constexpr const char* kDefectColumns = "defect columns";
inline constexpr const char* kDefectRows = "defect rows";
inline constexpr const char* kCooling = "cooling";
inline constexpr const char* kInstanceId = "instanceId";
// The firmware keys from here to the manifest are listed on both the General and the Updates tab.
// With the suffix for server values, "firmware CPU" becomes "firmware CPU_avail", 18 characters,
// which still fits the name limit.
inline constexpr const char* kFirmwareCpu = "firmware CPU";
inline constexpr const char* kFirmwareFpga = "firmware FPGA";
inline constexpr const char* kFirmwareFpga2 = "firmware FPGA2";
inline constexpr const char* kFirmwareCpu2 = "firmware CPU2";
inline constexpr const char* kFirmwareCpu3 = "firmware CPU3";
inline constexpr const char* kManifestU3v = "manifest U3V";
inline constexpr const char* kRUsbPath = "R(usb) path";
// The period at the end belongs to the key: "standby volt" would be a different property.
inline constexpr const char* kStandbyVolt = "standby volt.";
inline constexpr const char* kAcquisitionVolt = "acquisition volt.";
// The two currents are in none of the tab lists below, whereas the two voltages are on the
// Features tab.
inline constexpr const char* kStandbyCurrent = "standby current";
inline constexpr const char* kAcquisitionCurrent = "acquisition current";
inline constexpr const char* kCurrentBusSpeed = "current bus speed";
inline constexpr const char* kHostController = "host controller";
inline constexpr const char* kControllerDriver = "controller driver";
inline constexpr const char* kPciBusGen = "PCI bus gen";
inline constexpr const char* kPciLinkWidth = "PCI Link Width";
inline constexpr const char* kPciLinkSpeed = "PCI Link Speed";
inline constexpr const char* kHostCpuModel = "host CPU model";
inline constexpr const char* kCpuVendor = "cpu-vendor";
// The maximum values are entries of their own beside "PCI Link Width" and "PCI Link Speed"; only
// those two are on the General tab.
inline constexpr const char* kMaxPciLinkWidth = "Maximum PCI Link Width";
inline constexpr const char* kMaxPciLinkSpeed = "Maximum PCI Link Speed";
inline constexpr const char* kTlpSize = "TLP size";
inline constexpr const char* kTlpSizeMax = "TLP size max.";
inline constexpr const char* kTestAcqImgCounts = "test_acq_img_counts";
// Listed on the Updates tab beside the firmware components, so it can have an "_avail" partner as
// well.
inline constexpr const char* kApiPackage = "api package";
inline constexpr const char* kSensorModel = "sensor model";
inline constexpr const char* kMinBwLimit = "min-bw-limit";
// Not the same entry as "HDR": this key is in no tab list, while "HDR" is on the Features tab.
inline constexpr const char* kHdrSupport = "hdr-support";
inline constexpr const char* kLinkTroughput = "link troughput";
inline constexpr const char* kUniqueId = "unique id";
inline constexpr const char* kHdr = "HDR";
inline constexpr const char* kShading = "shading";
inline constexpr const char* kRawMode = "raw mode";
// What the Linux host's setup does to this camera, when it does something.
inline constexpr const char* kHostSetup = "host setup";

// A value P offered by the update server is stored as P followed by this suffix.
inline constexpr const char* kAvailSuffix = "_avail";
}  // namespace prop

// General tab.
inline constexpr std::array<const char*, 21> GeneralProperties = {
    "sensor model",      "device user id", "camera family",     "firmware CPU",   "firmware FPGA",
    "firmware FPGA2",    "firmware CPU2",  "firmware CPU3",     "manifest U3V",   "hw revision",
    "protocol",          "bandwidth",      "current bus speed", "PCI bus gen",    "host controller",
    "controller driver", "device driver",  "api package",       "host CPU model", "PCI Link Width",
    "PCI Link Speed"};

// Features tab.
inline constexpr std::array<const char*, 10> FeatureProperties = {
    "format",  "defect pixels", "defect columns", "defect rows",   "HDR",
    "shading", "raw mode",      "cooling",        "standby volt.", "acquisition volt."};

// Updates tab.
inline constexpr std::array<const char*, 7> UpdateComponents = {
    "firmware CPU",  "firmware FPGA", "firmware FPGA2", "firmware CPU2",
    "firmware CPU3", "manifest U3V",  "api package"};

// Camera list columns 2 to 4.
inline constexpr std::array<const char*, 3> ListColumns = {"model name", "serial number", "interface"};

}  // namespace ostrel
