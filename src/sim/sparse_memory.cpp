/*
 * Stores a fixed-size memory as separately allocated pages, where a null page stands for erased
 * bytes. Reads fill in the erased value for such pages, and writes allocate a page only when a
 * byte differs from it. Erasing a whole page through Fill frees it, while erasing byte by byte
 * keeps it allocated.
 */
#include "sim/sparse_memory.h"

#include <algorithm>

namespace ostrel::sim {

// Rounds up to whole pages: 5000 bytes need 2.
SparseMemory::SparseMemory(std::size_t size, std::uint8_t erased)
    : size_(size), erased_(erased), pages_((size + kPageSize - 1) / kPageSize) {}

std::uint8_t SparseMemory::operator[](std::size_t at) const {
  const std::unique_ptr<Page>& page = pages_[at / kPageSize];
  return page ? (*page)[at % kPageSize] : erased_;
}

// A new page starts erased so that the neighbours of the written byte read as before.
SparseMemory::Page& SparseMemory::Writable(std::size_t page) {
  if (!pages_[page]) {
    pages_[page] = std::make_unique<Page>();
    pages_[page]->fill(erased_);
  }
  return *pages_[page];
}

void SparseMemory::Set(std::size_t at, std::uint8_t value) {
  if (value != erased_ || pages_[at / kPageSize]) {
    Writable(at / kPageSize)[at % kPageSize] = value;
  }
}

std::vector<std::uint8_t> SparseMemory::Read(std::size_t at, std::size_t length) const {
  std::vector<std::uint8_t> bytes(length, erased_);
  // Testing at < size_ first keeps size_ - at from wrapping. Read(4090, 10) copies 6 bytes from
  // page 0, then 4 from page 1.
  for (std::size_t i = 0; i < length && at < size_ && i < size_ - at;) {
    const std::size_t offset = (at + i) % kPageSize;
    const std::size_t run = std::min({kPageSize - offset, length - i, size_ - at - i});
    if (const std::unique_ptr<Page>& page = pages_[(at + i) / kPageSize]) {
      std::copy_n(page->begin() + static_cast<std::ptrdiff_t>(offset), run,
                  bytes.begin() + static_cast<std::ptrdiff_t>(i));
    }
    i += run;
  }
  return bytes;
}

void SparseMemory::Write(std::size_t at, std::span<const std::uint8_t> bytes) {
  for (std::size_t i = 0; i < bytes.size() && at < size_ && i < size_ - at; ++i) {
    Set(at + i, bytes[i]);
  }
}

void SparseMemory::Fill(std::size_t at, std::size_t length, std::uint8_t value) {
  // Clamping the length before adding avoids overflow; a start beyond the end gives an empty
  // range.
  const std::size_t end = at < size_ ? at + std::min(length, size_ - at) : at;
  for (std::size_t i = at; i < end;) {
    const std::size_t page = i / kPageSize;
    const std::size_t offset = i % kPageSize;
    const std::size_t run = std::min(kPageSize - offset, end - i);
    // Erasing 5000 bytes from 4000 writes 96 in page 0, drops page 1 and writes 808 in page 2,
    // skipping pages already null.
    if (run == kPageSize && value == erased_) {
      pages_[page].reset();
    } else if (value != erased_ || pages_[page]) {
      std::fill_n(Writable(page).begin() + static_cast<std::ptrdiff_t>(offset), run, value);
    }
    i += run;
  }
}

}  // namespace ostrel::sim
