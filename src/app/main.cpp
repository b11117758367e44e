#include "app/command_line.h"

int main(int argc, char** argv) {
  ostrel::OSTREL_CommandLine command_line;
  command_line.Parse(argc, argv);
  return command_line.exit_code;
}
