// Requests per second through the USB3 transport against the virtual FX3 camera, per channel: what the
// transport itself (packets, acknowledgement checks, the device lock) costs on top of a USB round trip.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "firmware/usb3/usb3_device.h"
#include "firmware/usb3/vendor_request.h"
#include "sim/scenario.h"
#include "sim/sim_usb3_driver.h"
#include "sim/virtual_fx3.h"
#include "sim/world.h"

namespace fs = std::filesystem;

namespace {

class NullClock : public ostrel::Clock {
 public:
  std::uint32_t NowMs() override { return 0; }
  void SleepMs(std::uint32_t) override {}
};

class NullDebug : public ostrel::DebugOutput {
 public:
  void OutputDebugStringA(const char*) override {}
};

// One virtual camera on the USB3 bus, opened; it answers request 0xB3 with the bytes asked for.
struct Bus {
  Bus() {
    const fs::path file =
        fs::temp_directory_path() / ("ostrel-usb3-bench-" + std::to_string(getpid()) + ".xml");
    std::ofstream(file) << "<ostrel_scenario><camera><param name='device_sn'>12345678</param>"
                           "<param name='device_loc_path'>LOC</param><fx3/></camera></ostrel_scenario>";
    world = std::make_unique<ostrel::sim::SimWorld>(ostrel::sim::LoadScenario(file.string()));
    fs::remove(file);
    driver = std::make_unique<ostrel::sim::SimUsb3Driver>(*world);
    device = ostrel::OpenDeviceUSB30({driver.get(), &clock, &debug}, 0);
    fx3 = world->Fx3("12345678");
    fx3->SetHandler(0xB3, [](const ostrel::sim::Fx3Request& request, std::vector<std::uint8_t>* answer) {
      answer->assign(request.length, 0x5A);
      return true;
    });
  }
  // The device's records grow with every request; they are dropped now and then.
  void Tidy(std::int64_t n) {
    if ((n & 4095) == 0) {
      fx3->ClearRecords();
    }
  }

  NullClock clock;
  NullDebug debug;
  std::unique_ptr<ostrel::sim::SimWorld> world;
  std::unique_ptr<ostrel::sim::SimUsb3Driver> driver;
  std::unique_ptr<ostrel::Usb3Device> device;
  std::shared_ptr<ostrel::sim::VirtualFx3> fx3;
};

// Arguments: take the device lock per request (1) or not (0, as inside a request sequence).
void BM_ControlRequest64(benchmark::State& state) {
  Bus bus;
  std::uint8_t data[64];
  std::int64_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ostrel::u3VrReq(*bus.device, 0xB3, 0, 0, data, 64, false, state.range(0) != 0));
    bus.Tidy(++n);
  }
  state.SetItemsProcessed(n);
}
BENCHMARK(BM_ControlRequest64)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_BulkRequest960(benchmark::State& state) {
  Bus bus;
  std::uint8_t data[960];
  std::int64_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        ostrel::u3VrReqBulk(*bus.device, 0xB3, 0, 0, data, 960, false, state.range(0) != 0));
    bus.Tidy(++n);
  }
  state.SetItemsProcessed(n);
}
BENCHMARK(BM_BulkRequest960)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_BulkBidRequest(benchmark::State& state) {
  Bus bus;
  std::uint8_t sent[16] = {};
  std::uint8_t received[64];
  std::uint16_t length = 0;
  std::int64_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ostrel::u3VrReqBulkBid(*bus.device, 0xB3, sent, 16, received, sizeof received,
                                                    &length, state.range(0) != 0));
    bus.Tidy(++n);
  }
  state.SetItemsProcessed(n);
}
BENCHMARK(BM_BulkBidRequest)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
