// How many device openings a camera's selection by serial number costs through the real libusb adapter, on
// USB device nodes that umockdev emulates (each camera answered by a virtual FX3, behind emulated hubs): the
// walk opens every device up to the match. A plain program (bench/run prints it); the settle waits run on a
// clock that does not sleep, so only the openings are counted.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "firmware/fw_updater_usb30.h"
#include "platform/libusb_usb3_driver.h"
#include "sim/scenario.h"
#include "sim/world.h"
#include "support/emulated_usb.h"
#include "support/fake_ports.h"
#include "support/scenario_builder.h"
#include "support/temp_folder.h"
#include "util/error.h"
#include "util/fixed_text.h"

namespace {

constexpr std::uint16_t kControllerVendor = 0x04B4;
constexpr std::uint16_t kCameraVendor = 0x2D5C;
constexpr int kPerHub = 8;

// The adapter, counting the devices opened.
class CountingDriver : public ostrel::Usb3Driver {
 public:
  explicit CountingDriver(ostrel::Usb3Driver& inner) : inner_(inner) {}
  std::vector<Interface> EnumeratePresent(ostrel::Usb3InterfaceClass kind) override {
    return inner_.EnumeratePresent(kind);
  }
  std::unique_ptr<ostrel::Usb3Handle> Open(const std::string& path, bool overlapped) override {
    ++opens;
    return inner_.Open(path, overlapped);
  }
  int CheckAccess(const std::string& position) override { return inner_.CheckAccess(position); }
  int OpenLock(const std::string& path) override { return inner_.OpenLock(path); }
  long opens = 0;

 private:
  ostrel::Usb3Driver& inner_;
};

std::string Serial(int i) {
  return ostrel::Format("%08X", i + 1);
}

std::string Fx3Of(std::uint32_t legacy) {
  return ostrel::Format(
      "<fx3 mcu='stm32'><flash address='0x40020' bytes='00000500'/><flash address='0x50000' "
      "bytes='020000003001000000000000%02x%02x%02x%02x'/><flash address='0x50120' bytes='00000000'/></fx3>",
      legacy & 0xFF, (legacy >> 8) & 0xFF, (legacy >> 16) & 0xFF, legacy >> 24);
}

void Measure(int cameras) {
  ostrel::testing_support::TempFolder folder;
  setenv("XDG_RUNTIME_DIR", folder.path().c_str(), 1);
  std::string xml;
  for (int i = 0; i < cameras; ++i) {
    xml += ostrel::testing_support::CameraXml(Serial(i), "PE013MG", "L" + std::to_string(i),
                                              Fx3Of(static_cast<std::uint32_t>(i + 1)));
  }
  ostrel::sim::SimWorld world(
      ostrel::sim::LoadScenario(folder.Write("world.xml", ostrel::testing_support::ScenarioXml(xml))));
  ostrel::testing_support::FakeClock clock;
  world.SetClock(&clock);
  ostrel::testing_support::EmulatedUsbBus bus;
  for (int hub = 1; hub <= (cameras + kPerHub - 1) / kPerHub; ++hub) {
    bus.Add({0x2109, 0x0817, 2, {hub}, 5000, nullptr, 0, false, 0, ""});  // a hub, so the ports nest
  }
  for (int i = 0; i < cameras; ++i) {
    bus.Add({kCameraVendor,
             0x0300,
             2,
             {i / kPerHub + 1, i % kPerHub + 1},
             5000,
             world.Fx3(Serial(i)),
             0,
             false,
             0,
             Serial(i)});
  }
  ostrel::LibusbUsb3Driver driver(ostrel::MakeLibusbApi(), kControllerVendor, kCameraVendor);
  CountingDriver counting(driver);
  ostrel::testing_support::RecordingDebugOutput debug;
  long selected = 0;
  for (int i = 0; i < cameras; ++i) {
    ostrel::FW_Updater_USB30 updater(ostrel::Usb3Ports{&counting, &clock, &debug});
    updater.camera_type = 1;
    updater.firmware_kind = 10;
    updater.camera.model = "PE013MG";
    try {
      updater.SelectCameraBySN(Serial(i));
      selected += updater.GetCurrentFirmwareVersion(260).empty() ? 0 : 1;
    } catch (const ostrel::Error& error) {
      std::fprintf(stderr, "%s: %s\n", Serial(i).c_str(), error.what());
    }
  }
  std::fprintf(stderr,
               "%d cameras behind hubs, each selected once by serial number through libusb: %ld of %d read, "
               "%ld device openings (%.1f a selection)\n",
               cameras, selected, cameras, counting.opens, static_cast<double>(counting.opens) / cameras);
}

}  // namespace

int main(int argc, char** argv) {
  if (!ostrel::testing_support::RunUnderUmockdev(argc, argv)) {
    std::fprintf(stderr, "selection_opens: umockdev's preload library was not found\n");
    return 1;
  }
  std::freopen("/dev/null", "w", stdout);  // the walk's log lines
  for (const int cameras : {16, 64}) {
    Measure(cameras);
  }
  return 0;
}
