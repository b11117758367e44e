// The command line: every argument list parses into the option record without harm.
#include <string>
#include <vector>

#include "app/command_line.h"
#include "fuzz_support.h"

// Any byte string is a valid input: newline and zero both end an argument, so "-a\n-b" becomes
// "ostrel", "-a", "-b".
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments = {"ostrel"};
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\n' || data[i] == '\0') {
      arguments.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  arguments.push_back(current);
  // Pointers are taken only once the list is complete, because a growing vector moves its strings
  // and would leave them dangling.
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) {
    argv.push_back(argument.c_str());
  }
  ostrel::OSTREL_CommandLine command_line;
  command_line.Parse(static_cast<int>(argv.size()), argv.data());
  return 0;
}
