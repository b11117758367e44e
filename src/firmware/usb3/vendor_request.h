#pragma once

#include <cstdint>
#include <memory>

#include "firmware/usb3/usb3_device.h"

namespace ostrel {

// Vendor requests to the camera's USB controller. Every request returns 0 for success and 1 for failure
// (callers OR the results), writes its log lines and never throws. `lock` takes the device lock around
// the request; sequences that hold it already pass false.

// One endpoint-0 control transfer of up to 512 bytes.
int u3VrReq(Usb3Device& device, std::uint8_t request, std::uint16_t value, std::uint16_t index,
            std::uint8_t* data, std::uint16_t length, bool outgoing, bool lock);
// One request tunnelled through the bulk command and acknowledgement exchange.
int u3VrReqBulk(Usb3Device& device, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                std::uint8_t* data, std::uint16_t length, bool outgoing, bool lock);
// One tunnelled request that sends and receives data in the same exchange.
int u3VrReqBulkBid(Usb3Device& device, std::uint8_t request, const std::uint8_t* sent,
                   std::uint16_t sent_length, std::uint8_t* received, std::uint16_t capacity,
                   std::uint16_t* received_length, bool lock);
// u3VrReqBulk when the device uses the bulk command channel, else u3VrReq.
int VendorRequest(Usb3Device& device, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                  std::uint8_t* data, std::uint16_t length, bool outgoing, bool lock);
// The chunk size callers split transfers into: 64 on endpoint 0, else the bulk limit in whole 64s.
std::uint16_t MaxTransferChunk(const Usb3Device& device);

// Writes a command to endpoint 0x02; *size becomes the count written (0 on failure). 0 or 1.
int XferData30(Usb3Device& device, std::uint8_t* bytes, std::uint32_t* size);
// Starts an acknowledgement read on endpoint 0x82 on the overlapped handle; null when it cannot start.
std::unique_ptr<Usb3PendingRead> BeginDataXfer30(Usb3Device& device, std::size_t capacity);

// The identifier the next bulk command carries; one counter for the whole program.
std::uint16_t NextRequestIdentifier();

}  // namespace ostrel
