// Stand-in for the message box: the text and a line feed on standard error.
#include "launcher/alert.h"

#include <string>

#include "platform/console.h"

namespace orvane {

void alert(std::string_view text) {
  std::string line(text);
  line += '\n';
  writeStderr(line);
}

}  // namespace orvane
