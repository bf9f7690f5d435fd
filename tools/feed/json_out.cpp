// JSON lines on standard output, for scripts and CI jobs that read the tool's results.
#include "platform/console.h"
#include <nlohmann/json.hpp>

#include "tools/feed/feed_tool.h"

namespace orvane::feedtool {

void jsonLine(const nlohmann::json& object) {
  // A refused name may hold any bytes; the line stays valid JSON all the same.
  (void)writeStdout(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

nlohmann::json failureJson(const failure& f) {
  nlohmann::json out = {{"type", "error"}, {"code", f.code}, {"message", f.text}};
  if (!f.details.empty()) out["details"] = f.details;
  return out;
}

}  // namespace orvane::feedtool
