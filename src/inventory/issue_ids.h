/*
 * Gives each issue number a name, so that the code raising an issue and the code asking for it use
 * the same value. IssueList stores the bare number and HasIssue compares nothing else but the
 * serial number, so two names must not share a number. The constants are inline, so every source
 * file that includes them refers to one definition.
 */
#pragma once

namespace ostrel::issue_id {

// The catalogue's numbers, named: every issue is raised and asked for through one of these.
inline constexpr int kNoCameraFound = 2002;
inline constexpr int kParameterEnumeration = 2003;
inline constexpr int kDefinitionsFileMissing = 2005;
inline constexpr int kHardwareScanFailed = 2050;
inline constexpr int kHardwareReportUnreadable = 2051;
inline constexpr int kDeviceNotInReport = 2052;
inline constexpr int kUsbControllerNotFound = 2053;
inline constexpr int kUsbHubNotFound = 2054;
inline constexpr int kCameraNameNotFound = 2055;
inline constexpr int kUsb3ControllerBusNotPcie2 = 2102;
inline constexpr int kPciBusVersionNotFound = 2103;
inline constexpr int kPcieLinkTooSlow = 2104;
inline constexpr int kPcieThroughputTooLow = 2105;
inline constexpr int kPcieLinkWidth = 2106;
inline constexpr int kPcieLinkSpeed = 2107;
inline constexpr int kPcieLinkVersion = 2108;
inline constexpr int kNoInstanceId = 2201;
inline constexpr int kFramesLost = 2203;
inline constexpr int kBandwidthNotMeasured = 2204;
inline constexpr int kUnsupportedUsb3Controller = 2301;
inline constexpr int kUnsupportedControllerDriver = 2302;
// The numbering has gaps, here from 2302 to 2304, so code must not loop over a range and expect an
// issue at each number.
inline constexpr int kTransferSpeedLow = 2304;
inline constexpr int kControllerBehindController = 2305;
inline constexpr int kHubBehindHub = 2306;
// A hub shared with cameras and one shared with devices are separate numbers: HasIssue for 2307
// does not find a raised 2308.
inline constexpr int kHubSharedWithCameras = 2307;
inline constexpr int kHubSharedWithDevices = 2308;
inline constexpr int kCableResistance = 2309;
// Standby and acquisition have a number each, as veCam keeps a separate voltage for both.
inline constexpr int kStandbyVoltageLow = 2310;
inline constexpr int kAcquisitionVoltageLow = 2311;
inline constexpr int kPowerNotMeasured = 2312;
inline constexpr int kCpuNotIntel = 2401;
// This number and kUsbDeviceClaimed are the two that a camera's UsbAccessProblem can carry; there
// 0 means no problem, so 0 must stay unused as an issue number.
inline constexpr int kUsbNodeDenied = 2701;
inline constexpr int kUsbMemoryTooLow = 2702;
inline constexpr int kUsbPowerSaving = 2703;
inline constexpr int kUsbDeviceClaimed = 2704;
inline constexpr int kCameraLibraryMissing = 2705;
inline constexpr int kLockFolderUnusable = 2706;
inline constexpr int kPackageOutOfDate = 3002;
inline constexpr int kFirmwareOutOfDate = 3003;
inline constexpr int kDriverOutOfDate = 3004;
inline constexpr int kPackageNotInstalled = 3006;
inline constexpr int kInvalidFirmware = 3007;
inline constexpr int kFirmwareUpdateRequested = 3008;
inline constexpr int kNoUsb3VisionSwitch = 3010;
inline constexpr int kOldDriver = 3011;
inline constexpr int kFlashFileSystemCorrupted = 3015;
inline constexpr int kServerUnreachable = 4001;
inline constexpr int kDownloadsNotAuthenticated = 4002;

}  // namespace ostrel::issue_id
