// The debug channel's block as a reader finds it: any bytes, any length (a writer may cut it short or leave
// out the terminating zero).
#include <array>

#include "fuzz_support.h"
#include "platform/debug_channel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint32_t process_id = 0;
  std::array<char, ostrel::debug_channel::kBlockSize - 3> text{};
  text.fill('#');
  if (ostrel::DebugChannelReader::ParseBlock(data, size, &process_id, &text)) {
    std::size_t length = 0;
    while (length < text.size() && text[length] != '\0') {
      ++length;
    }
    if (length == text.size() || length + 4 > size) {
      __builtin_trap();  // the copy is terminated and holds only bytes of the block
    }
  }
  return 0;
}
