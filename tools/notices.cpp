// Prints this build's third-party notices, for the release's accompanying files.
#include "launcher/player_starter.h"
#include "platform/console.h"

int main() { return orvane::writeStdout(orvane::noticesText()) ? 0 : 1; }
