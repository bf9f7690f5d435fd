// The tool's version: the project's, and that of the program whose rules it applies.
// The tool links the program's own feed client and rules from the same tree, so the
// second is the version the program of that tree reports.
#include <nlohmann/json.hpp>

#include "tools/feed/feed_tool.h"

namespace orvane::feedtool {

std::string_view toolVersion() { return ORVANE_VERSION; }
std::string_view programVersion() { return ORVANE_PROGRAM_VERSION; }

nlohmann::json versionJson() { return {{"tool", toolVersion()}, {"program", programVersion()}}; }

}  // namespace orvane::feedtool
