#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <thread>

#include "firmware/usb3/usb3_device.h"
#include "firmware/usb3/vendor_request.h"
#include "sim/scenario.h"
#include "sim/sim_usb3_driver.h"
#include "sim/virtual_fx3.h"
#include "sim/world.h"
#include "support/usb3_bus.h"

namespace ostrel {
namespace {

using sim::Fx3Fault;
using sim::Fx3FaultSpec;
using sim::Fx3Request;
using testing_support::CameraXml;
using testing_support::ScenarioXml;

// The full endpoint recovery, in order: abort then reset for the three endpoints, the port last.
// Tests compare the whole list, so a missing, repeated or reordered step fails them. An address
// with its top bit set is an IN endpoint, so 0x02 is the one that carries data to the device.
const std::vector<std::string> kRecovery = {"abort 0x81", "reset 0x81", "abort 0x02", "reset 0x02",
                                            "abort 0x82", "reset 0x82", "port reset"};

// The bus with one camera whose firmware answers request 0xB3 with bytes counting up from the value.
class Usb3TransportTest : public testing_support::VirtualUsb3Bus {
 protected:
  // Hides the base method of the same name and adds the 0xB3 handler once the device is open.
  // Tests using it count requests from zero, without the version read that belongs to opening.
  void OpenOne(const std::string& fx3 = "<fx3/>") {
    VirtualUsb3Bus::OpenOne(fx3);
    fx3_->SetHandler(0xB3, [](const Fx3Request& request, std::vector<std::uint8_t>* answer) {
      for (std::uint16_t i = 0; i < request.length; ++i) {
        // The cast keeps the low byte, so the sequence wraps after 0xFF. Value 0x40 with length 4
        // answers 40 41 42 43 in hexadecimal.
        answer->push_back(static_cast<std::uint8_t>(request.value + i));
      }
      return true;
    });
  }
  // Leaves out waits and read cancellations, which ordinary exchanges and timeouts also record.
  // What remains can be compared directly with kRecovery, or expected to be empty when no recovery
  // should have run.
  std::vector<std::string> PipeEvents() const {
    std::vector<std::string> events;
    for (const std::string& event : fx3_->Events()) {
      if (event.rfind("wait", 0) != 0 && event != "cancel read") {
        events.push_back(event);
      }
    }
    return events;
  }
  std::vector<std::string> Waits() const {
    std::vector<std::string> waits;
    for (const std::string& event : fx3_->Events()) {
      // Searching backwards from position 0 can match only at the start, which makes this a prefix
      // test.
      if (event.rfind("wait", 0) == 0) {
        waits.push_back(event);
      }
    }
    return waits;
  }
};

TEST_F(Usb3TransportTest, OpensByIndexOverBothDriverClasses) {
  Load(CameraXml("11111111", "PE013MG", "LOC1", "<fx3 driver='controller' generation='early'/>") +
       CameraXml("22222222", "PE013MG", "LOC2", "<fx3 driver='camera' generation='middle' speed='high'/>") +
       CameraXml("33333333", "PE013MG", "LOC3", "<fx3 driver='controller'/>") +
       CameraXml("44444444", "PA009M", "LOC4"));
  EXPECT_EQ(CountDevicesUSB30(ports_), 3) << "the camera without an FX3 is not on the bus";
  // Indices do not follow the order of loading. The two devices of the controller class come
  // first, LOC1 at 0 and LOC3 at 1, so LOC2 lands on 2 although it was loaded second.
  const std::unique_ptr<Usb3Device> device = OpenDeviceUSB30(ports_, 2);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->location, "LOC2") << "index 2 of 2 + 1: the camera maker's device at position 0";
  EXPECT_NE(device->device_path.str().find("22222222"), std::string::npos);
  EXPECT_TRUE(device->bulk_commands);
  EXPECT_TRUE(device->high_speed);
  EXPECT_EQ(device->fw_version, 0x0310);
  EXPECT_EQ(clock_.NowMs(), 200u) << "the device settles before the speed query";
  // Opening costs one exchange: a two-byte bulk read of the firmware version with request 0xC0.
  const std::vector<Fx3Request> requests = world_->Fx3("22222222")->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].request, 0xC0);
  EXPECT_TRUE(requests[0].bulk);
  EXPECT_EQ(requests[0].length, 2);

  const std::unique_ptr<Usb3Device> first = OpenDeviceUSB30(ports_, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->location, "LOC1");
  EXPECT_EQ(first->fw_version, 0x0205);
  EXPECT_FALSE(first->high_speed);
  // With three devices the valid indices are 0 to 2. The first index past the end and a negative
  // one both give null.
  EXPECT_EQ(OpenDeviceUSB30(ports_, 3), nullptr);
  EXPECT_EQ(OpenDeviceUSB30(ports_, -1), nullptr);

  Load(CameraXml("44444444", "PA009M", "LOC4"));
  EXPECT_EQ(CountDevicesUSB30(ports_), 0);
  EXPECT_EQ(OpenDeviceUSB30(ports_, 0), nullptr);
}

TEST_F(Usb3TransportTest, EndpointZeroRequests) {
  OpenOne();
  // Clearing the flag on the open record sends the requests over endpoint zero instead of the bulk
  // pipes. The flag is consulted at the time of the call, so no reopening is needed.
  device_->bulk_commands = false;
  EXPECT_EQ(VendorRequest(*device_, 0x7B, 0, 0, nullptr, 0, true, true), 1) << "unknown to the firmware";
  EXPECT_TRUE(Logged("u3VrReq DeviceIoControl error: 32\n"));
  // The same request now succeeds because the firmware has a handler for it. The earlier failure
  // was still recorded, so it takes index 0 in the list examined below.
  fx3_->SetHandler(0x7B, [](const Fx3Request&, std::vector<std::uint8_t>*) { return true; });
  EXPECT_EQ(VendorRequest(*device_, 0x7B, 0, 0, nullptr, 0, true, true), 0);
  std::uint8_t data[512] = {1, 2, 3};
  EXPECT_EQ(u3VrReq(*device_, 0x7B, 7, 9, data, 3, true, false), 0);
  std::uint8_t in[4] = {};
  EXPECT_EQ(u3VrReq(*device_, 0xB3, 0x40, 0, in, 4, false, true), 0);
  EXPECT_EQ(std::vector<std::uint8_t>(in, in + 4), (std::vector<std::uint8_t>{0x40, 0x41, 0x42, 0x43}));
  // 512 bytes is the largest transfer accepted here; one byte more is refused before anything is
  // sent.
  EXPECT_EQ(u3VrReq(*device_, 0x7B, 0, 0, data, 512, true, true), 0);
  EXPECT_EQ(u3VrReq(*device_, 0x7B, 0, 0, data, 513, true, true), 1);

  const std::vector<Fx3Request> requests = fx3_->Requests();
  ASSERT_EQ(requests.size(), 5u) << "513 bytes never reach the device";
  EXPECT_FALSE(requests[1].bulk);
  EXPECT_EQ(requests[1].data, std::vector<std::uint8_t>{0x7B}) << "length 0 goes out as the request code";
  EXPECT_EQ(requests[2].data, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(requests[2].value, 7);
  EXPECT_EQ(requests[2].index, 9);
  EXPECT_EQ(requests[3].direction, usb3::Direction::kDeviceToHost);
  EXPECT_EQ(requests[4].wire_size, 512u);
  // The 200 ms come from opening the device. Neither the successful transfers nor the refused 513
  // bytes add a pause, so the total stays at 300.
  EXPECT_EQ(clock_.NowMs(), 200u + 100u) << "one pause after the failed transfer";
}

TEST_F(Usb3TransportTest, BulkCommandsCarryTheRequestAndItsIdentifier) {
  OpenOne();
  std::uint8_t data[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  fx3_->SetHandler(0x7B, [](const Fx3Request&, std::vector<std::uint8_t>*) { return true; });
  // Looking at the next identifier does not use it up, so the three requests below carry id, id +
  // 1 and id + 2.
  const std::uint16_t id = NextRequestIdentifier();
  // For a read the buffer is output: its old bytes 9 to 2 are not sent, and the answer replaces
  // them.
  EXPECT_EQ(u3VrReqBulk(*device_, 0xB3, 0x10, 0x20, data, 8, false, true), 0);
  EXPECT_EQ(std::vector<std::uint8_t>(data, data + 8),
            (std::vector<std::uint8_t>{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}));
  EXPECT_EQ(u3VrReqBulk(*device_, 0x7B, 1, 2, data, 8, true, true), 0);
  EXPECT_EQ(u3VrReqBulk(*device_, 0x7C, 0, 0, nullptr, 0, true, true), 1) << "acknowledged as failed";
  // A request that the firmware acknowledges as failed uses up an identifier too. The cast follows
  // the 16-bit counter through its wrap from 65535 to 0.
  EXPECT_EQ(NextRequestIdentifier(), static_cast<std::uint16_t>(id + 3));

  const std::vector<Fx3Request> requests = fx3_->Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].wire_size, 22u) << "a read of 8 bytes carries nothing";
  EXPECT_EQ(requests[0].length, 8);
  EXPECT_EQ(requests[0].direction, usb3::Direction::kDeviceToHost);
  EXPECT_EQ(requests[0].value, 0x10);
  EXPECT_EQ(requests[0].index, 0x20);
  // The command itself takes 22 bytes and the payload follows it: 22 + 8 = 30.
  EXPECT_EQ(requests[1].wire_size, 30u) << "a write of 8 bytes carries them";
  EXPECT_EQ(requests[1].data.size(), 8u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(requests[static_cast<std::size_t>(i)].id, static_cast<std::uint16_t>(id + i));
  }
  // A failure that was properly acknowledged leaves the pipes in step, so no recovery runs, even
  // for 0x7C.
  EXPECT_TRUE(PipeEvents().empty());
}

TEST_F(Usb3TransportTest, ChannelLimitsAndChunks) {
  OpenOne("<fx3 speed='high'/>");
  fx3_->SetHandler(0x7B, [](const Fx3Request&, std::vector<std::uint8_t>*) { return true; });
  std::vector<std::uint8_t> data(1100);
  EXPECT_EQ(u3VrReqBulk(*device_, 0x7B, 0, 0, data.data(), 491, true, true), 1);
  EXPECT_TRUE(fx3_->Requests().empty()) << "refused without touching the device";
  // 490 bytes of payload and the 22-byte command make 512, the size of one high-speed bulk packet.
  // 491 would spill into a second packet.
  EXPECT_EQ(u3VrReqBulk(*device_, 0x7B, 0, 0, data.data(), 490, true, true), 0);
  // The two-way request has its own limit, 12 bytes above that of the single-direction one: 502
  // against 490 at high speed.
  EXPECT_EQ(u3VrReqBulkBid(*device_, 0x7B, data.data(), 503, nullptr, 0, nullptr, true), 1);
  EXPECT_EQ(u3VrReqBulkBid(*device_, 0x7B, data.data(), 502, nullptr, 0, nullptr, true), 0);
  EXPECT_EQ(fx3_->Requests().size(), 2u);
  // The chunk stays below the payload limits of both kinds of request: 448 is under 490 here, and
  // 960 is accepted at the faster speed.
  EXPECT_EQ(MaxTransferChunk(*device_), 448);
  // Changing the speed flag moves the limits at once. 1003 bytes and the 22-byte command make
  // 1025, one more than a 1024-byte SuperSpeed bulk packet.
  device_->high_speed = false;
  EXPECT_EQ(MaxTransferChunk(*device_), 960);
  EXPECT_EQ(u3VrReqBulk(*device_, 0x7B, 0, 0, data.data(), 1003, true, true), 1);
  EXPECT_EQ(u3VrReqBulkBid(*device_, 0x7B, data.data(), 1015, nullptr, 0, nullptr, true), 1);
  EXPECT_EQ(u3VrReqBulkBid(*device_, 0x7B, data.data(), 1014, nullptr, 0, nullptr, true), 0);
  device_->bulk_commands = false;
  EXPECT_EQ(MaxTransferChunk(*device_), 64);
}

TEST_F(Usb3TransportTest, PendingAcknowledgementsSetTheNextWait) {
  OpenOne();
  std::uint8_t data[2] = {};
  // The fault holds its kind, how often it strikes and a time in milliseconds. Here one pending
  // acknowledgement asks for 300 ms, and that replaces the usual 1000 ms for the next read.
  fx3_->InjectFault({Fx3Fault::kPending, 1, 300});
  EXPECT_EQ(u3VrReqBulk(*device_, 0xB3, 0, 0, data, 2, false, true), 0);
  EXPECT_EQ(Waits(), (std::vector<std::string>{"wait 1000", "wait 300"}));

  fx3_->ClearRecords();
  fx3_->InjectFault({Fx3Fault::kPending, 8, 5});
  EXPECT_EQ(u3VrReqBulk(*device_, 0xB3, 0, 0, data, 2, false, true), 0) << "nine acknowledgements in all";
  // Nine pending answers use up the nine permitted reads, so the real acknowledgement is never
  // collected. With eight, the ninth read still gets it.
  fx3_->InjectFault({Fx3Fault::kPending, 9, 5});
  EXPECT_EQ(u3VrReqBulk(*device_, 0xB3, 0, 0, data, 2, false, true), 1) << "the ninth pending fails";
  // The answer that came too late is still in the pipe: the next request takes it for a foreign one.
  EXPECT_EQ(u3VrReqBulk(*device_, 0xB3, 0, 0, data, 2, false, true), 1);
  // One recovery for the whole series: running out of reads does not start it, but the foreign
  // acknowledgement in the following request does.
  EXPECT_EQ(PipeEvents(), kRecovery);

  fx3_->ClearRecords();
  fx3_->SetHandler(0xB6, [](const Fx3Request&, std::vector<std::uint8_t>*) { return true; });
  EXPECT_EQ(u3VrReqBulk(*device_, 0xB6, 0, 0, nullptr, 0, true, true), 0);
  EXPECT_EQ(Waits(), std::vector<std::string>{"wait 200"}) << "0xB6 waits only 200 ms";

  fx3_->ClearRecords();
  fx3_->InjectFault({Fx3Fault::kPending, 2, 40});
  std::uint16_t received = 0;
  EXPECT_EQ(u3VrReqBulkBid(*device_, 0xB3, nullptr, 0, data, 2, &received, true), 0);
  EXPECT_EQ(Waits(), (std::vector<std::string>{"wait 1000", "wait 40", "wait 40"}));
  EXPECT_TRUE(Logged("u3VrReq received pending 40ms\n"));
  EXPECT_EQ(received, 2);
  // The two-way request gives up sooner. Two pending answers leave room for the final one among
  // its four reads, while four pending answers use them all.
  fx3_->InjectFault({Fx3Fault::kPending, 4, 1});
  EXPECT_EQ(u3VrReqBulkBid(*device_, 0xB3, nullptr, 0, data, 2, &received, true), 1) << "four reads in all";
}

// A wrong acknowledgement ends a single-direction request with the endpoint recovery; the two-way request
// just reads again.
TEST_F(Usb3TransportTest, ForeignAcknowledgements) {
  OpenOne();
  std::uint8_t data[2] = {};
  const std::uint16_t id = NextRequestIdentifier();
  fx3_->InjectFault({Fx3Fault::kStaleId, 1, 0});
  EXPECT_EQ(u3VrReqBulk(*device_, 0xB3, 0, 0, data, 2, false, true), 1);
  // The pairs read received!=expected. The prefix and the last field agree, and the identifier is
  // one too low, which alone is enough to reject the acknowledgement.
  EXPECT_TRUE(Logged("VEL u3VrReq bad ack 1429427824!=1429427824 " + std::to_string(id - 1) +
                     "!=" + std::to_string(id) + " 63!=63\n"));
  EXPECT_TRUE(Logged("u3VrReq error: unknown ack. Reset endpoints.\n"));
  EXPECT_EQ(PipeEvents(), kRecovery);
  EXPECT_EQ(u3VrReqBulk(*device_, 0xB3, 0, 0, data, 2, false, true), 0) << "the next request is clean";

  fx3_->ClearRecords();
  fx3_->InjectFault({Fx3Fault::kStaleId, 1, 0});
  std::uint16_t received = 0;
  EXPECT_EQ(u3VrReqBulkBid(*device_, 0xB3, nullptr, 0, data, 2, &received, true), 0);
  EXPECT_EQ(Waits().size(), 2u) << "the stale acknowledgement uses one of four reads";
  EXPECT_TRUE(PipeEvents().empty());

  for (const Fx3Fault fault : {Fx3Fault::kBadPrefix, Fx3Fault::kBadCommand}) {
    // Clearing inside the loop lets each kind of fault be compared with a single recovery instead
    // of the sum of both.
    fx3_->ClearRecords();
    fx3_->InjectFault({fault, 1, 0});
    EXPECT_EQ(u3VrReqBulk(*device_, 0xB3, 0, 0, data, 2, false, true), 1);
    EXPECT_EQ(PipeEvents(), kRecovery);
  }
  // After the loop the next identifier is two past that of the bad-prefix request, so subtracting
  // 2 gives the identifier logged for it. Only the prefix differs in this line.
  EXPECT_TRUE(Logged("VEL u3VrReq bad ack 305419896!=1429427824 " +
                     std::to_string(NextRequestIdentifier() - 2) +
                     "!=" + std::to_string(NextRequestIdentifier() - 2) + " 63!=63\n"));
}

TEST_F(Usb3TransportTest, TimeOutsCancelTheReadBeforeAnyOther) {
  OpenOne();
  std::uint8_t data[2] = {};
  fx3_->InjectFault({Fx3Fault::kTimeout, 1, 0});
  EXPECT_EQ(u3VrReqBulk(*device_, 0xB3, 0, 0, data, 2, false, true), 1);
  EXPECT_TRUE(Logged("u3VrReqBulk u3VrReq timeout\n"));
  // The complete event list is compared here, not the filtered one, because the place of the
  // cancel matters: the outstanding read must end before its endpoint is aborted and reset.
  std::vector<std::string> expected = {"wait 1000", "cancel read"};
  expected.insert(expected.end(), kRecovery.begin(), kRecovery.end());
  EXPECT_EQ(fx3_->Events(), expected);

  fx3_->ClearRecords();
  // Losing one answer is enough to let all four reads run out, as nothing else arrives. Each wait
  // lasts 1000 ms, so this request can take four times as long to fail as the single-direction
  // one.
  fx3_->InjectFault({Fx3Fault::kTimeout, 1, 0});
  EXPECT_EQ(u3VrReqBulkBid(*device_, 0xB3, nullptr, 0, data, 2, nullptr, true), 1);
  EXPECT_EQ(fx3_->Events(),
            (std::vector<std::string>{"wait 1000", "cancel read", "wait 1000", "cancel read", "wait 1000",
                                      "cancel read", "wait 1000", "cancel read"}))
      << "no endpoint recovery, and no read outlives its wait";
  EXPECT_TRUE(Logged("u3VrReqBulkBid u3VrReq timeout\n"));
}

TEST_F(Usb3TransportTest, BrokenExchanges) {
  OpenOne();
  std::uint8_t data[2] = {};
  fx3_->InjectFault({Fx3Fault::kShortWrite, 1, 0});
  EXPECT_EQ(u3VrReqBulk(*device_, 0xB3, 0, 0, data, 2, false, true), 1);
  EXPECT_TRUE(Logged("u3VrReq couldn't write command\n"));
  EXPECT_TRUE(Waits().empty()) << "no acknowledgement is awaited for a command that did not go out whole";

  fx3_->InjectFault({Fx3Fault::kFailed, 1, 0});
  EXPECT_EQ(u3VrReqBulk(*device_, 0xB3, 0, 0, data, 2, false, true), 1);

  const std::uint16_t id = NextRequestIdentifier();
  // The reset request reports 1 although it went out, since no acknowledgement is awaited. Callers
  // cannot tell from this result alone that the reset failed.
  EXPECT_EQ(u3VrReqBulk(*device_, 0xFF, 0, 0, nullptr, 0, true, true), 1);
  EXPECT_TRUE(Logged("u3VrReq Sent reset Not wait ack\n"));
  EXPECT_EQ(NextRequestIdentifier(), id) << "the reset does not use up an identifier";
  EXPECT_EQ(u3VrReqBulk(*device_, 0xB3, 0, 0, data, 2, false, true), 1) << "the device came back as another";
  EXPECT_EQ(CountDevicesUSB30(ports_), 0) << "away for a while";
  // Advancing the simulated clock brings the device back on the bus. The record opened before the
  // reset stays unusable, so a new one has to be opened.
  clock_.SleepMs(2000);
  device_ = OpenDeviceUSB30(ports_, 0);
  ASSERT_NE(device_, nullptr);

  fx3_->ClearRecords();
  // The device disappears after taking the command, so the first failure shows up when the
  // acknowledgement is read. The next request already fails while writing, and the endpoint-zero
  // path reports the same error 19 in its own words.
  fx3_->InjectFault({Fx3Fault::kDisconnect, 1, 0});
  EXPECT_EQ(u3VrReqBulk(*device_, 0xB3, 0, 0, data, 2, false, true), 1);
  EXPECT_TRUE(Logged("BeginDataXfer30 error 19\r\n"));
  EXPECT_TRUE(Logged("u3VrReq coudn't read ack\n"));
  EXPECT_EQ(u3VrReqBulk(*device_, 0xB3, 0, 0, data, 2, false, true), 1);
  EXPECT_TRUE(Logged("XferData30 error 19\r\n"));
  device_->bulk_commands = false;
  EXPECT_EQ(VendorRequest(*device_, 0xB3, 0, 0, data, 2, false, true), 1);
  EXPECT_TRUE(Logged("u3VrReq DeviceIoControl error: 19\n"));
  EXPECT_EQ(CountDevicesUSB30(ports_), 0);
  // Closing works with the device gone and sets the caller's pointer to null.
  CloseDeviceUSB30(device_);
  EXPECT_EQ(device_, nullptr);
}

TEST_F(Usb3TransportTest, ScenarioFaultsHitTheFirstExchanges) {
  // The fault waits in the scenario and meets the first exchange, which is the version read made
  // while opening. The device still opens, with version 0 in place of the unread one.
  Load(CameraXml("12345678", "PE013MG", "LOC", "<fx3><fault kind='timeout'/></fx3>"));
  const std::unique_ptr<Usb3Device> device = OpenDeviceUSB30(ports_, 0);
  ASSERT_NE(device, nullptr) << "a silent version read does not fail the open";
  EXPECT_EQ(device->fw_version, 0);
  EXPECT_TRUE(Logged("u3VrReqBulk u3VrReq timeout\n"));
}

TEST_F(Usb3TransportTest, TwoWayRequestCarriesDataBothWays) {
  OpenOne();
  // Echoes what was sent and adds one byte, so the answer proves that both directions carried
  // data: three bytes out, four back.
  fx3_->SetHandler(0xE1, [](const Fx3Request& request, std::vector<std::uint8_t>* answer) {
    *answer = request.data;
    answer->push_back(0xAA);
    return true;
  });
  const std::uint8_t sent[3] = {1, 2, 3};
  std::uint8_t received[8] = {};
  // Starting at 99 shows that the call itself writes the length.
  std::uint16_t received_length = 99;
  EXPECT_EQ(u3VrReqBulkBid(*device_, 0xE1, sent, 3, received, sizeof received, &received_length, true), 0);
  EXPECT_EQ(received_length, 4);
  EXPECT_EQ(std::vector<std::uint8_t>(received, received + 4), (std::vector<std::uint8_t>{1, 2, 3, 0xAA}));
  // The four-byte answer exceeds this two-byte buffer. The length becomes 0 and the buffer stays
  // untouched, so a caller must look at the length as well as the result.
  std::uint8_t small[2] = {};
  EXPECT_EQ(u3VrReqBulkBid(*device_, 0xE1, sent, 3, small, sizeof small, &received_length, true), 0)
      << "an answer that does not fit is not copied, and the exchange still succeeds";
  EXPECT_EQ(received_length, 0);
  EXPECT_EQ(small[0], 0);
  EXPECT_EQ(u3VrReqBulkBid(*device_, 0xE1, nullptr, 0, received, sizeof received, &received_length, true), 0);

  const std::vector<Fx3Request> requests = fx3_->Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].direction, usb3::Direction::kBoth);
  EXPECT_EQ(requests[0].length, 3) << "the length field holds the sent length";
  EXPECT_EQ(requests[0].wire_size, 25u);
  EXPECT_EQ(requests[2].length, 8) << "with nothing to send, the receive capacity";
  EXPECT_EQ(requests[2].wire_size, 22u);
}

TEST_F(Usb3TransportTest, TheDeviceLockKeepsOtherProgramsOut) {
  OpenOne();
  device_->lock_wait_ms = 50;
  // Another program holds the lock: its own open file of the same name.
  const int other = driver_->OpenLock(device_->device_path.str());
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  std::uint8_t data[2] = {};
  EXPECT_EQ(u3VrReqBulk(*device_, 0xB3, 0, 0, data, 2, false, true), 1);
  EXPECT_EQ(u3VrReq(*device_, 0xB3, 0, 0, data, 2, false, true), 1);
  EXPECT_TRUE(Logged("LockResourceAccess Error: timeout\n"));
  EXPECT_TRUE(Logged("hRWMutex failed\r\n"));
  EXPECT_TRUE(fx3_->Requests().empty()) << "nothing is sent without the lock";
  EXPECT_EQ(u3VrReqBulk(*device_, 0xB3, 0, 0, data, 2, false, false), 0) << "a caller that holds it already";
  flock(other, LOCK_UN);
  close(other);

  // The holder may take it again; another thread of this program waits for it.
  ASSERT_EQ(LockResourceAccess(*device_), 0);
  EXPECT_EQ(u3VrReqBulk(*device_, 0xB3, 0, 0, data, 2, false, true), 0);
  int result_elsewhere = -1;
  std::thread([&] { result_elsewhere = u3VrReqBulk(*device_, 0xB3, 0, 0, data, 2, false, true); }).join();
  EXPECT_EQ(result_elsewhere, 1);
  UnlockResourceAccess(*device_);
  std::thread([&] { result_elsewhere = u3VrReqBulk(*device_, 0xB3, 0, 0, data, 2, false, true); }).join();
  EXPECT_EQ(result_elsewhere, 0);

  // A second record of the same device shares the lock.
  std::unique_ptr<Usb3Device> second = OpenDeviceUSB30(ports_, 0);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->hRWMutex, device_->hRWMutex);
  for (const std::string& line : Lines()) {
    EXPECT_EQ(line.rfind("veAPI: ", 0), 0u) << line;
  }
}

}  // namespace
}  // namespace ostrel
