#pragma once

#include <array>
#include <cstdint>

#include "firmware/usb3/usb3_device.h"

namespace ostrel {

inline constexpr std::size_t kMcuAnswerCapacity = 260;
// The answers of the new C8051 boot loader after a flash write are drained with at most this many fetches
// (a 64 KB image comes back in under a hundred).
inline constexpr int kDrainFetches = 1000;

// The 10-byte command to the STM32 firmware.
std::array<std::uint8_t, 10> McuCommandMessage(std::uint16_t command, std::uint16_t request_id);

// Commands to the STM32 firmware (request 0x90). 0 on success; 1, logged, when the exchange fails or the
// answer's prefix, status or identifier is wrong. The identifier is the device's own counter.
int SendCommandToStmMcu(Usb3Device& device, std::uint16_t command, std::uint8_t* answer);
int GetMcuVersion(Usb3Device& device, std::uint16_t* version);
// The 12-byte identifier, each answer word most significant byte first; 1 on failure.
int GetMcuId(Usb3Device& device, std::uint8_t* out);

// The C8051 boot loader pipe (request 0x91). Each takes the device lock for its whole sequence.
int ExchangeMcuMessage(Usb3Device& device, const std::uint8_t* message, std::uint32_t length,
                       std::uint8_t* answer, std::uint32_t capacity, int attempts,
                       std::uint32_t* received = nullptr);
int SendMcuMessage(Usb3Device& device, const std::uint8_t* message, std::uint32_t length);
int CheckC51Bootloader(Usb3Device& device);
int GlobalEraseFlashC51_PG(Usb3Device& device, std::uint32_t size, bool new_bootloader);
int WriteC51Falsh_PG(Usb3Device& device, const std::uint8_t* image, std::uint32_t length,
                     bool new_bootloader);
int c51ReadFlash(Usb3Device& device, std::uint32_t address, std::uint8_t* buffer, std::uint32_t count);
int ReadEepromC51_PG(Usb3Device& device, std::uint32_t address, std::uint8_t* buffer, std::uint32_t count);
int WriteEepromC51_PG(Usb3Device& device, std::uint32_t address, const std::uint8_t* data,
                      std::uint32_t length);

// Supply readings scaled against the 1.8 V reference: volts and amperes.
float SupplyVoltage(std::uint16_t reading);
float SupplyCurrent(std::uint16_t reading);
// The nearest readings that give those volts and amperes (for a world that shows a camera's supply).
int SupplyVoltageReading(float volts);
int SupplyCurrentReading(float amperes);

}  // namespace ostrel
