#include "sim/sparse_memory.h"

#include <gtest/gtest.h>

#include <vector>

namespace ostrel::sim {
namespace {

// A memory with pages held only where written reads as a plain array would: across page edges, at its end,
// and after a fill that erases whole pages and parts of others.
TEST(SparseMemoryTest, ReadsAsAPlainArrayWould) {
  constexpr std::size_t kSize = 3 * 4096 + 100;
  SparseMemory memory(kSize, 0xFF);
  std::vector<std::uint8_t> plain(kSize, 0xFF);
  const auto both = [&](auto&& change) {
    change();
    ASSERT_EQ(memory.Bytes(), plain);
  };
  std::vector<std::uint8_t> bytes(5000);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(i * 7);
  }
  both([&] {
    memory.Write(4000, bytes);  // across the first and second page edges
    std::copy(bytes.begin(), bytes.end(), plain.begin() + 4000);
  });
  both([&] {
    memory.Write(kSize - 10, bytes);  // what does not fit is left out
    std::copy_n(bytes.begin(), 10, plain.end() - 10);
  });
  both([&] {
    memory.And(4001, 0x0F);
    plain[4001] &= 0x0F;
  });
  both([&] {
    memory.Fill(4096, 4096, 0xFF);  // a whole page erased
    std::fill_n(plain.begin() + 4096, 4096, 0xFF);
  });
  both([&] {
    memory.Fill(4090, 10, 0x00);
    std::fill_n(plain.begin() + 4090, 10, 0x00);
  });
  EXPECT_EQ(memory.Read(kSize - 2, 4),
            (std::vector<std::uint8_t>{plain[kSize - 2], plain[kSize - 1], 0xFF, 0xFF}))
      << "beyond the end reads as erased";
  EXPECT_EQ(memory.Read(kSize + 5, 2), (std::vector<std::uint8_t>{0xFF, 0xFF}));
}

}  // namespace
}  // namespace ostrel::sim
