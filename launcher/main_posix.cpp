// The Linux program's entry point.
#include <string>
#include <vector>

#include "launcher/player_starter.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return orvane::runMain(args, orvane::startPatcher);
}
