// ostrel-debug-write [--repeat N] TEXT: writes one line (or N lines) into the debugger-output channel, as
// another program would.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/debug_channel.h"

int main(int argc, char** argv) {
  int first = 1;
  long repeat = 1;
  if (argc > 2 && std::string(argv[1]) == "--repeat") {
    char* end = nullptr;
    repeat = std::strtol(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0' || repeat < 1) {
      std::fputs("ostrel-debug-write: --repeat needs a count of 1 or more\n", stderr);
      return 2;
    }
    first = 3;
  }
  if (argc <= first) {
    std::fputs("Usage: ostrel-debug-write [--repeat N] TEXT...\n", stderr);
    return 2;
  }
  std::string text = argv[first];
  for (int i = first + 1; i < argc; ++i) {
    text += std::string(" ") + argv[i];
  }
  ostrel::ChannelDebugOutput channel;
  for (long i = 0; i < repeat; ++i) {
    channel.OutputDebugStringA(text.c_str());
  }
  return 0;
}
