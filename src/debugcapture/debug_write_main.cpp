// ostrel-debug-write TEXT: writes one line into the debugger-output channel, as another program would.
#include <cstdio>
#include <string>

#include "platform/debug_channel.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("Usage: ostrel-debug-write TEXT...\n", stderr);
    return 2;
  }
  std::string text = argv[1];
  for (int i = 2; i < argc; ++i) {
    text += std::string(" ") + argv[i];
  }
  ostrel::ChannelDebugOutput channel;
  channel.OutputDebugStringA(text.c_str());
  return 0;
}
