#pragma once

#include <cstdint>

#include "firmware/usb3/usb3_device.h"

namespace ostrel {

// The controller firmware generations, by which the flash operations choose their request sequences.
enum class Fx3Generation { kEarly, kMiddle, kLate };
Fx3Generation GenerationOf(std::uint16_t fw_version);

// Targets of WriteSPI and ReadSPI.
enum SpiTarget : int { kTargetFlash = 0, kTargetRegister = 1, kTargetRaw = 3, kTargetRegisterBlock = 4 };

// A status read polls at most this often after an erase before the erase counts as failed (a sector
// erase takes well under a second; at a few hundred status reads per second this is over a minute).
inline constexpr int kEraseBusyPolls = 20000;
// After a page program (early generation) the status is read at most this often.
inline constexpr int kProgramBusyPolls = 300;

// Operations on the memories behind the camera's USB controller. Each returns 0 for success and non-zero
// for failure, takes the device lock around its whole sequence (ReadStatusSPI excepted: its callers hold
// it) and sends its requests through VendorRequest.
int ReadStatusSPI(Usb3Device& device, std::uint8_t* status);
int SectorErase(Usb3Device& device, std::uint32_t sector);
int WriteSPI(Usb3Device& device, std::uint32_t address, const std::uint8_t* data, std::uint32_t length,
             int target);
int ReadSPI(Usb3Device& device, std::uint32_t address, std::uint8_t* buffer, std::uint32_t length,
            int target);

// The C8051 through its C2 interface (pages of 512 bytes).
int c2iPageErase(Usb3Device& device, std::uint32_t page);
int c2iWrite(Usb3Device& device, std::uint32_t address, const std::uint8_t* data, std::uint32_t length);
// Reads 64 bytes; `start` only for the first read of a verification.
int c2iRead(Usb3Device& device, std::uint32_t address, std::uint8_t* buffer, bool start);

// The STM32F4 second microcontroller ("cpu2").
int PageEraseSTM32F4XX(Usb3Device& device, std::uint32_t sector, bool start);
int cpu2Write(Usb3Device& device, std::uint32_t address, const std::uint8_t* data, std::uint32_t length);
// Reads 64 bytes; `start` only for the first read of a verification.
int cpu2Read(Usb3Device& device, std::uint32_t address, std::uint8_t* buffer, bool start);
int cpu2SetToReset(Usb3Device& device);

// Loads a controller firmware image into the controller's RAM and starts it; fails for a wrong signature
// (nothing written), a cut image, a failed write, or a wrong checksum (written and started).
int LoadFW_From_Buffer(Usb3Device& device, const std::uint8_t* image, std::uint32_t size);
int GetCpuVersion(Usb3Device& device, std::uint16_t* version);
// The reset request; the device leaves the bus without answering.
void SendReset(Usb3Device& device);

}  // namespace ostrel
