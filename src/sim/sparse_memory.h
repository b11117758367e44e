#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace ostrel::sim {

// A simulated chip's memory of a fixed size, whose bytes read as its erased value until written. It holds
// only the 4 KB pages that differ from that value, so that a world of hundreds of cameras keeps their 8 MB
// flashes in what they hold rather than in gigabytes of erased cells.
class SparseMemory {
 public:
  SparseMemory(std::size_t size, std::uint8_t erased);

  std::size_t size() const { return size_; }
  // The byte at `at` (below size()).
  std::uint8_t operator[](std::size_t at) const;
  void Set(std::size_t at, std::uint8_t value);
  // Clears the bits that are clear in `value`, as a flash program does.
  void And(std::size_t at, std::uint8_t value) { Set(at, (*this)[at] & value); }
  // `length` bytes from `at`; the part beyond the end reads as the erased value.
  std::vector<std::uint8_t> Read(std::size_t at, std::size_t length) const;
  // Writes the bytes that fit from `at`.
  void Write(std::size_t at, std::span<const std::uint8_t> bytes);
  // Sets the bytes that fit from `at` to `value`; pages left wholly erased are let go.
  void Fill(std::size_t at, std::size_t length, std::uint8_t value);
  // Every byte, for saving.
  std::vector<std::uint8_t> Bytes() const { return Read(0, size_); }

 private:
  static constexpr std::size_t kPageSize = 4096;
  using Page = std::array<std::uint8_t, kPageSize>;

  Page& Writable(std::size_t page);

  std::size_t size_;
  std::uint8_t erased_;
  std::vector<std::unique_ptr<Page>> pages_;  // null: every byte erased
};

}  // namespace ostrel::sim
