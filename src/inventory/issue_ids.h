#pragma once

namespace ostrel::issue_id {

// The catalogue numbers that the window's buttons and the firmware update flow decide on.
inline constexpr int kParameterEnumeration = 2003;
inline constexpr int kUnsupportedUsb3Controller = 2301;
inline constexpr int kUnsupportedControllerDriver = 2302;
inline constexpr int kPackageOutOfDate = 3002;
inline constexpr int kPackageNotInstalled = 3006;
inline constexpr int kInvalidFirmware = 3007;
inline constexpr int kFirmwareUpdateRequested = 3008;
inline constexpr int kNoUsb3VisionSwitch = 3010;
inline constexpr int kFlashFileSystemCorrupted = 3015;

}  // namespace ostrel::issue_id
