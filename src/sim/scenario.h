#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::sim {

// A camera library parameter as the scenario gives it.
struct SimParam {
  std::string name;
  bool is_int = false;
  std::string text;
  std::int64_t value = 0;
  int status = 0;  // non-zero: every call on this parameter fails with it
};

// What happens to the image stream after a number of delivered images.
struct StreamEvent {
  enum class Kind { kGap, kRestart, kTimeout };
  Kind kind = Kind::kGap;
  std::uint32_t after = 0;  // images delivered before the event
  std::uint32_t lost = 0;   // kGap: frame numbers skipped
};

struct SimStream {
  std::uint32_t rate = 100;  // images per second
  std::vector<StreamEvent> events;
};

// One USB or PCI device of the host topology; a node with children is a bridge, controller or hub.
struct HostNode {
  enum class Kind { kPci, kUsbBus, kUsbHub, kUsbDevice };
  Kind kind = Kind::kPci;
  std::map<std::string, std::string> attributes;  // as written in the scenario
  std::vector<HostNode> children;

  std::string Attr(const std::string& name, const std::string& fallback = "") const;
};

struct SimHost {
  std::string cpu_vendor = "GenuineIntel";
  std::string cpu_brand = "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz";
  std::uint32_t cpu_mhz = 3200;
  std::uint32_t cpu_cores = 4;
  std::string board_vendor = "Velmora Test Systems";
  std::string board_model = "VT-Z370";
  std::uint64_t ram_mb = 16384;
  std::string kernel = "6.1.0-velmora";
  // usbcore's usbfs_memory_mb, written to sysfs when given (-1: not written).
  std::int64_t usbfs_memory_mb = -1;
  std::vector<HostNode> pci;  // top-level PCI devices, below the root complex
};

// A fault of the virtual FX3's bulk exchange: for `count` exchanges (kPending: `count` pending
// acknowledgements, `wait` ms each, before the answer of the next exchange).
enum class Fx3Fault {
  kTimeout,
  kPending,
  kBadPrefix,
  kStaleId,
  kBadCommand,
  kFailed,
  kShortWrite,
  kDisconnect
};
struct Fx3FaultSpec {
  Fx3Fault kind = Fx3Fault::kTimeout;
  int count = 1;
  std::uint16_t wait = 0;
};
// Parses a fault name ("timeout", "pending", "bad-prefix", "stale-id", "bad-command", "failed",
// "short-write", "disconnect"); false for any other text.
bool ParseFx3Fault(const std::string& text, Fx3Fault* fault);

// The camera's FX3 USB controller on the virtual USB3 bus.
struct SimFx3 {
  enum class Generation { kEarly, kMiddle, kLate };
  enum class Mcu { kNone, kStm32, kC8051 };
  Generation generation = Generation::kLate;
  bool high_speed = false;
  bool controller_driver = false;  // bound to the controller maker's generic driver, not the camera maker's
  std::uint32_t flash_size = 8 * 1024 * 1024;
  Mcu mcu = Mcu::kNone;
  bool boot_signature = true;           // the flash starts with a bootable image's signature
  std::uint16_t mcu_version = 0x0102;   // what the STM32 firmware reports
  std::uint16_t supply_reading = 2048;  // 12-bit readings of the supply voltage and current
  std::uint16_t current_reading = 1024;
  bool c51_new_loader = true;                       // the C8051 boot loader of the newer protocol
  std::map<std::uint8_t, std::uint16_t> registers;  // register device values at power-up (versions, ...)
  std::optional<std::uint16_t> fw_version;  // the controller firmware's version, else the generation's
  std::uint8_t fpga_register = 12;          // the register that shows the loaded FPGA image's version
  std::map<std::uint32_t, std::vector<std::uint8_t>> flash_contents;  // bytes in the flash at power-up
  std::vector<Fx3FaultSpec> faults;
};

class VirtualFx3;

struct SimCamera {
  std::uint32_t uid = 0;         // stays with the camera while others come and go
  std::vector<SimParam> params;  // in scenario order
  bool has_defects = false;
  std::uint32_t defects[3] = {0, 0, 0};  // pixels, columns, rows
  int open_status = 0;
  std::map<std::string, int> call_errors;  // call name -> status of every such call on this camera
  SimStream stream;
  std::map<std::string, std::vector<std::uint8_t>> ffs_files;  // the flash file system, by file name
  std::string usb_position;                // where the generated USB topology has it (2-1.3), when it does
  int usb_access_error = 0;                // EACCES or EBUSY when this user cannot open it there
  std::optional<SimFx3> fx3;               // on the virtual USB3 bus when given
  std::shared_ptr<VirtualFx3> fx3_device;  // its running device, made by the world
  // After an FPGA image is written into its flash file system the camera is off the list this long (it
  // reloads and is found again), as when the user unplugs it as asked; 0: it stays listed.
  std::uint32_t fpga_reload_away_ms = 0;
  std::chrono::steady_clock::time_point away_until{};

  const SimParam* FindParam(const std::string& name) const;
  std::string Text(const std::string& name) const;  // text of a text parameter, empty otherwise
};

struct RegistryValue {
  std::string key;
  std::string value_name;
  std::string text;
};

// A simulated world, as loaded from a scenario file. Paths are absolute.
struct Scenario {
  std::string file;
  std::string folder;
  std::vector<RegistryValue> registry;
  std::string hardware_report;  // replayed report, when given
  std::optional<SimHost> host;  // generated report, when given
  std::map<std::string, int> library_errors;
  // Why the camera library could not be loaded, as a PC without it says; empty: it works. A library that
  // could not be loaded lists no camera.
  std::string library_load_problem;
  std::vector<SimCamera> cameras;
  std::string server_root;             // folder of update-server content, when given
  std::string replay_of;               // the saved report the world was replayed from, when it was
  std::string usb_recording;           // a recorded USB3 session that answers the driver port, when given
  std::vector<std::string> processes;  // the names of the world's running programs (its process table)
};

// Loads and checks a scenario. Throws ostrel::Error with one message naming the file and the element for
// a missing or malformed file, an unknown element or attribute, or an impossible value.
Scenario LoadScenario(const std::string& path);

}  // namespace ostrel::sim
