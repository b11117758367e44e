#pragma once

#include <cstdint>
#include <string>

namespace ostrel {

// A setting is an environment variable with a documented default. All names and defaults live here.
struct Setting {
  const char* name;
  const char* default_value;
};

namespace settings {

// Scenario file of the simulated world; unset: the real adapters.
inline constexpr Setting kSim{"OSTREL_SIM", ""};
// Folder where the simulated world keeps what the program wrote into its cameras (their parameters and
// USB3 controller flash), so that the next program started on the world finds them as this one left them;
// empty: every run starts from the scenario.
inline constexpr Setting kSimState{"OSTREL_SIM_STATE", ""};
// A file (made anew, the user's only) to record every call at the USB3 driver port into, for support to
// replay (a scenario's <usb_recording file="..."/>); unset: nothing is recorded.
inline constexpr Setting kUsbRecord{"OSTREL_USB_RECORD", ""};
// Update host, host[:port], optionally with a scheme.
inline constexpr Setting kUpdateHost{"OSTREL_UPDATE_HOST", "update.velmora.com"};
// File of the maker's camera library.
inline constexpr Setting kCameraLibrary{"OSTREL_CAMERA_LIBRARY", "libveapi.so"};
// Root below which the hardware-information library reads sysfs and /proc.
inline constexpr Setting kSysfsRoot{"OSTREL_SYSFS_ROOT", "/"};
// A hardware report file that the hardware-information library writes, byte for byte, as its report
// (the simulator's replayed hardware); empty: the report is read from the PC.
inline constexpr Setting kHwReportReplay{"OSTREL_HW_REPORT", ""};
// Key-value file standing for the registry; empty: $HOME/.config/velmora/registry.ini.
inline constexpr Setting kRegistry{"OSTREL_REGISTRY", ""};
// show: message boxes appear; yes or no: they are printed and answered without appearing.
inline constexpr Setting kPrompts{"OSTREL_PROMPTS", "show"};

// The maker's USB vendor id, four upper-case hexadecimal digits as hardware ids write it.
inline constexpr Setting kVendorId{"OSTREL_VENDOR_ID", "2D5C"};

// The USB vendor id of the FX3 controller's maker, under which cameras without Velmora's USB3 firmware (the
// boot loader) appear.
inline constexpr Setting kFx3VendorId{"OSTREL_FX3_VENDOR_ID", "04B4"};

// Name of the debugger-output channel's objects; empty: "ostrel-<user id>", one channel per user.
inline constexpr Setting kDebugChannel{"OSTREL_DEBUG_CHANNEL", ""};

// "1" shows the main window's "Test Acquisition" button, which is hidden otherwise.
inline constexpr Setting kShowAcquisitionTest{"OSTREL_SHOW_ACQUISITION_TEST", ""};

// The protected firmware file format: the descrambler register's seed and feedback taps, eight hexadecimal
// digits each, as the producer of the files uses them.
inline constexpr Setting kScrambleSeed{"OSTREL_SCRAMBLE_SEED", "5EED0C0A"};
inline constexpr Setting kScrambleTaps{"OSTREL_SCRAMBLE_TAPS", "80200003"};
// The register device's identifier command word, written to register 0x1E to have the identifier read out.
inline constexpr Setting kIdentifierCommand{"OSTREL_ID_COMMAND", "5A3C"};
// The C8051 boot loader's 3-byte erase-enable and write-enable values, six hexadecimal digits each.
inline constexpr Setting kC51EraseEnable{"OSTREL_C51_ERASE_ENABLE", "A5F00F"};
inline constexpr Setting kC51WriteEnable{"OSTREL_C51_WRITE_ENABLE", "5AF11F"};
// The camera library's flash file system access key, eight hexadecimal digits.
inline constexpr Setting kFfsAccessKey{"OSTREL_FFS_ACCESS_KEY", "5645464B"};

// PEM file of the software publisher's public key; a package installer runs only when its detached
// signature (the installer's URL plus ".sig") verifies against it.
inline constexpr Setting kPublisherKey{"OSTREL_PUBLISHER_KEY", "/etc/ostrel/publisher_key.pem"};

// Where Ostrel keeps what must outlast a run: the newest signed lists seen from each update server. Unset:
// the user's state folder ($XDG_STATE_HOME/ostrel, else ~/.local/state/ostrel); in a simulated world, the
// world's OSTREL_SIM_STATE folder, or nowhere without one; "none": nowhere.
inline constexpr Setting kStateFolder{"OSTREL_STATE_DIR", ""};

// The model of a camera too broken to say what it is (in its boot loader), for a repair nobody watches
// (-hide_ui, or OSTREL_PROMPTS yes or no): the model selection dialog does not appear then, and without the
// setting such a repair fails. One of the USB3 products of the update server's product data, as PE013MG.
inline constexpr Setting kEmergencyModel{"OSTREL_EMERGENCY_MODEL", ""};

// The working folder of an installed Ostrel, instead of the user's state folder; it must be the user's own
// and no one else may change it.
inline constexpr Setting kWorkFolder{"OSTREL_WORKDIR", ""};

// Seconds a download may take to connect (to the server or the proxy), and seconds without a byte received
// after which it ends.
inline constexpr Setting kConnectTimeout{"OSTREL_CONNECT_TIMEOUT", "20"};
inline constexpr Setting kStallTimeout{"OSTREL_STALL_TIMEOUT", "60"};
// Seconds a whole download may take, by what it fetches: a server that trickles a few bytes a second never
// stalls, yet must not hold a run for days.
inline constexpr Setting kListTimeout{"OSTREL_LIST_TIMEOUT", "120"};             // lists and signatures
inline constexpr Setting kImageTimeout{"OSTREL_IMAGE_TIMEOUT", "300"};           // firmware images
inline constexpr Setting kInstallerTimeout{"OSTREL_INSTALLER_TIMEOUT", "3600"};  // a package installer

}  // namespace settings

// Where the settings' values come from. The program reads them from its environment; its entry point hands
// the object on through the ports, so that the logic reads no environment of its own and a test can give
// values without changing the process's environment.
class Settings {
 public:
  virtual ~Settings() = default;
  // The setting's value, or its default when it is unset or empty.
  std::string Get(const Setting& setting) const;
  // A 16-bit setting of four hexadecimal digits (a vendor id, a command word); the default when the value is
  // not one.
  std::uint16_t Hex16(const Setting& setting) const;
  // A 32-bit setting of eight hexadecimal digits; the default when the value is not one.
  std::uint32_t Hex32(const Setting& setting) const;
  // A count of seconds from 1 to 86400 in decimal; the default when the value is not one.
  long Seconds(const Setting& setting) const;

 protected:
  // The value given for the setting of this name; empty when none is.
  virtual std::string Given(const char* name) const = 0;
};

// The settings as the process's environment gives them.
class EnvironmentSettings : public Settings {
 protected:
  std::string Given(const char* name) const override;

 private:
  static std::string DefaultStateFolder();
};

// The environment's settings, for the entry points and the platform's adapters, which stand where the
// environment is read.
const Settings& EnvironmentSettingsOfProcess();
// The user's own state folder: $XDG_STATE_HOME/ostrel, else ~/.local/state/ostrel; empty when neither
// XDG_STATE_HOME nor HOME names an absolute folder. For the entry points and the platform's adapters.
std::string UserStateFolder();

inline std::string GetSetting(const Setting& setting) {
  return EnvironmentSettingsOfProcess().Get(setting);
}
inline std::uint16_t Hex16Setting(const Setting& setting) {
  return EnvironmentSettingsOfProcess().Hex16(setting);
}
inline std::uint32_t Hex32Setting(const Setting& setting) {
  return EnvironmentSettingsOfProcess().Hex32(setting);
}
inline long SecondsSetting(const Setting& setting) {
  return EnvironmentSettingsOfProcess().Seconds(setting);
}

}  // namespace ostrel
