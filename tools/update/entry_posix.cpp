/*
 * Passes the arguments, without the program's name, to updateCommand().
 */
#include <string>
#include <vector>

#include "tools/update/update.h"

int main(int argc, char** argv) {
  // With argc 0 nothing is skipped, so the range stays valid.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return orvane::updateCommand(args);
}
