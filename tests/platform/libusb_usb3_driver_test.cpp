#include "platform/libusb_usb3_driver.h"

#include <gtest/gtest.h>
#include <libusb.h>

#include <array>
#include <cerrno>

#include "platform/usb3_protocol.h"

namespace ostrel {
namespace {

// Records the libusb calls the adapter makes and answers as told.
struct Calls {
  // One line per call in call order, with numbers in decimal: endpoint 0x82 appears as 130. Opens
  // and speed queries leave no line here.
  std::vector<std::string> made;
  // A libusb code, 0 for success. It holds for every later call until a test changes it.
  int result = 0;
  int speed = LIBUSB_SPEED_SUPER;
  int opens = 0;
  std::vector<int> opened;  // vendor << 16 | product of each device opened
};

class FakeDevice : public LibusbDevice {
 public:
  explicit FakeDevice(Calls& calls) : calls_(calls) {}
  int ControlTransfer(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                      std::span<std::uint8_t> data, unsigned timeout_ms) override {
    calls_.made.push_back("control " + std::to_string(type) + " " + std::to_string(request) + " " +
                          std::to_string(value) + " " + std::to_string(index) + " " +
                          std::to_string(data.size()) + " " + std::to_string(timeout_ms));
    // Only a read gets data. The rising pattern from 0xA0 lets a test see both where the adapter
    // puts the bytes and that their order is kept.
    if (type == usb3::kRequestTypeIn) {
      for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(0xA0 + i);
      }
    }
    // As in libusb, a control transfer returns its byte count or a negative error, whereas a bulk
    // transfer returns 0 and reports the count through a pointer.
    return calls_.result < 0 ? calls_.result : static_cast<int>(data.size());
  }
  int BulkTransfer(std::uint8_t endpoint, std::span<std::uint8_t> data, int* transferred,
                   unsigned timeout_ms) override {
    calls_.made.push_back("bulk " + std::to_string(endpoint) + " " + std::to_string(data.size()) + " " +
                          std::to_string(timeout_ms));
    *transferred = static_cast<int>(data.size());
    return calls_.result;
  }
  int Speed() override { return calls_.speed; }
  int ClearHalt(std::uint8_t endpoint) override {
    calls_.made.push_back("clear_halt " + std::to_string(endpoint));
    return calls_.result;
  }
  int ResetDevice() override {
    calls_.made.push_back("reset_device");
    return calls_.result;
  }
  std::unique_ptr<Usb3PendingRead> SubmitBulkRead(std::uint8_t endpoint, std::size_t capacity,
                                                  int* error) override {
    calls_.made.push_back("submit " + std::to_string(endpoint) + " " + std::to_string(capacity));
    *error = calls_.result;
    // No read is ever pending here, so only the failing path of an overlapped read can be tested
    // with this fake.
    return nullptr;
  }

 private:
  Calls& calls_;
};

class FakeLibusb : public LibusbApi {
 public:
  explicit FakeLibusb(Calls& calls) : calls_(calls) {}
  std::vector<Found> List() override {
    return {{0x04B4, 0x00F3, 2, {1}},
            {0x2D5C, 0x0300, 3, {1, 4}},
            {0x8086, 0x1234, 3, {2}},
            // a hub chip of the controller's maker beside the cameras
            {0x04B4, 0x6504, 2, {2}}};
  }
  // Opening succeeds for whatever device is passed, so a null handle in a test comes from the
  // adapter's own refusal.
  std::unique_ptr<LibusbDevice> Open(const Found& device, int*) override {
    ++calls_.opens;
    calls_.opened.push_back(device.vendor << 16 | device.product);
    return std::make_unique<FakeDevice>(calls_);
  }

 private:
  Calls& calls_;
};

class LibusbAdapterTest : public testing::Test {
 protected:
  LibusbAdapterTest() : driver_(std::make_unique<FakeLibusb>(calls_), 0x04B4, 0x2D5C) {}

  // Must stay declared before the driver: the fakes keep a reference to it, and members are
  // destroyed in reverse order, so the log outlives them.
  Calls calls_;
  LibusbUsb3Driver driver_;
};

TEST_F(LibusbAdapterTest, FindsDevicesByVendorIdWithPathAndLocation) {
  const std::vector<Usb3Driver::Interface> cameras =
      driver_.EnumeratePresent(Usb3InterfaceClass::kCameraDriver);
  ASSERT_EQ(cameras.size(), 1u);
  EXPECT_EQ(cameras[0].device_path, "usb:[3-1.4]");
  EXPECT_EQ(cameras[0].location, "USBROOT(3)#USB(1)#USB(4)");
  EXPECT_FALSE(cameras[0].boot_loader);
  const std::vector<Usb3Driver::Interface> loaders =
      driver_.EnumeratePresent(Usb3InterfaceClass::kControllerDriver);
  ASSERT_EQ(loaders.size(), 1u);
  EXPECT_EQ(loaders[0].device_path, "usb:[2-1]") << "the hub of the controller's maker is not a camera";
  EXPECT_TRUE(loaders[0].boot_loader);
  EXPECT_EQ(driver_.Open("usb:[3-2]", false), nullptr) << "not one of ours";
  EXPECT_EQ(driver_.Open("usb:[2-2]", false), nullptr) << "the controller maker's hub";
  EXPECT_EQ(driver_.Open("usb:[9-9]", false), nullptr);
  EXPECT_EQ(calls_.opens, 0);
}

// A selection by path takes the first device whose path contains the text: no device's path may be
// contained in another's, neither port 1 in port 10 nor a hub's port in the chain behind it.
TEST(LibusbPathTest, NoPathIsContainedInAnother) {
  class Bus : public LibusbApi {
   public:
    std::vector<Found> List() override {
      return {{0x2D5C, 0x0300, 2, {10}},
              {0x2D5C, 0x0300, 2, {1}},
              {0x2D5C, 0x0300, 2, {3, 1}},
              {0x2D5C, 0x0300, 2, {3, 10}},
              {0x2D5C, 0x0300, 12, {1}}};
    }
    // Listing must work without opening: all five devices are expected although none can be
    // opened.
    std::unique_ptr<LibusbDevice> Open(const Found&, int*) override { return nullptr; }
  };
  LibusbUsb3Driver driver(std::make_unique<Bus>(), 0x04B4, 0x2D5C);
  const std::vector<Usb3Driver::Interface> cameras =
      driver.EnumeratePresent(Usb3InterfaceClass::kCameraDriver);
  // Stops the test here if devices are missing, as the loops below would pass on an empty list.
  ASSERT_EQ(cameras.size(), 5u);
  for (const Usb3Driver::Interface& one : cameras) {
    for (const Usb3Driver::Interface& other : cameras) {
      // Compares addresses, not paths, so two devices given the same path would still fail the
      // check. The brackets keep paths apart: 2-1 is part of both 2-10 and 12-1, but [2-1] is part
      // of neither [2-10] nor [12-1].
      if (&one != &other) {
        EXPECT_EQ(other.device_path.find(one.device_path), std::string::npos)
            << one.device_path << " in " << other.device_path;
      }
    }
  }
}

TEST_F(LibusbAdapterTest, PassesEachUsbCallOnWithItsErrorNumber) {
  std::unique_ptr<Usb3Handle> handle = driver_.Open("usb:[3-1.4]", false);
  std::unique_ptr<Usb3Handle> overlapped = driver_.Open("usb:[3-1.4]", true);
  ASSERT_NE(handle, nullptr);
  ASSERT_NE(overlapped, nullptr);
  EXPECT_EQ(calls_.opens, 1) << "both handles share the one claimed interface";

  std::array<std::uint8_t, 2> answer{};
  std::uint32_t transferred = 0;
  EXPECT_EQ(handle->ControlTransfer(usb3::kRequestTypeIn, 0xC0, 5, 6, answer, 1000, &transferred), 0);
  EXPECT_EQ(transferred, 2u);
  EXPECT_EQ(answer, (std::array<std::uint8_t, 2>{0xA0, 0xA1}));
  const std::array<std::uint8_t, 22> command{};
  EXPECT_EQ(handle->BulkWrite(usb3::kEndpointCommand, command, &transferred), 0);
  EXPECT_EQ(transferred, 22u);
  EXPECT_EQ(handle->AbortPipe(usb3::kEndpointAck), 0) << "nothing of ours is in flight to abort";
  EXPECT_EQ(handle->ClearHalt(usb3::kEndpointAck), 0);
  EXPECT_EQ(handle->ResetDevice(), 0);
  int error = 0;
  calls_.result = LIBUSB_ERROR_NO_DEVICE;
  EXPECT_EQ(overlapped->BeginBulkRead(usb3::kEndpointAck, 1024, &error), nullptr);
  EXPECT_EQ(error, ENODEV);
  EXPECT_EQ(calls_.made, (std::vector<std::string>{"control 192 192 5 6 2 1000", "bulk 2 22 5000",
                                                   "clear_halt 130", "reset_device", "submit 130 1024"}));

  calls_.result = LIBUSB_ERROR_PIPE;
  EXPECT_EQ(handle->ControlTransfer(usb3::kRequestTypeOut, 0xB6, 0, 0, {}, 1000, &transferred), EPIPE);
  calls_.result = LIBUSB_ERROR_TIMEOUT;
  EXPECT_EQ(handle->BulkWrite(usb3::kEndpointCommand, command, &transferred), ETIMEDOUT);
  EXPECT_EQ(transferred, 0u);
}

TEST_F(LibusbAdapterTest, SpeedIsTheLinkSpeed) {
  std::unique_ptr<Usb3Handle> handle = driver_.Open("usb:[3-1.4]", false);
  ASSERT_NE(handle, nullptr);
  for (const auto& [libusb_speed, speed] :
       std::vector<std::pair<int, UsbSpeed>>{{LIBUSB_SPEED_HIGH, UsbSpeed::kHigh},
                                             {LIBUSB_SPEED_SUPER, UsbSpeed::kSuper},
                                             {LIBUSB_SPEED_SUPER_PLUS, UsbSpeed::kSuper},
                                             {LIBUSB_SPEED_FULL, UsbSpeed::kOther}}) {
    calls_.speed = libusb_speed;
    UsbSpeed answer = UsbSpeed::kOther;
    EXPECT_EQ(handle->Speed(&answer), 0);
    EXPECT_EQ(answer, speed) << libusb_speed;
  }
}

}  // namespace
}  // namespace ostrel
