// Writes a manifest from the same description that the program reads it by: the
// member names, their order and the types of manifestRecord() and entryRecord().
#include <nlohmann/json.hpp>

#include <algorithm>

#include "tools/feed/feed_tool.h"

namespace orvane::feedtool {

namespace {

using json::detail::fieldInfo;
using json::detail::opsFor;

template <class T>
bool holds(const fieldInfo& f) {
  return f.how == &opsFor<T>();
}

// One JSON value as text; nlohmann refuses text that is not UTF-8.
template <class T>
Outcome<std::string> scalar(const T& value, const std::string& name) {
  try {
    return nlohmann::json(value).dump();
  } catch (const std::exception&) {
    return refuse("the member \"" + name + "\" is not valid UTF-8 text");
  }
}

Outcome<std::optional<std::string>> member(const fieldInfo& f, void* at);

// A record's members, in the description's order, on one line.
template <class T>
Outcome<std::string> recordLine(const json::record<T>& description, const T& value) {
  std::string out = "{";
  for (const fieldInfo& f : description.fields) {
    auto text = member(f, f.at(const_cast<T*>(&value)));
    if (!text) return std::unexpected(text.error());
    if (!*text) continue;
    if (out.size() > 1) out += ',';
    out += nlohmann::json(f.name).dump() + ":" + **text;
  }
  return out + "}";
}

// A member's value as text; nothing for a member that is left out.
Outcome<std::optional<std::string>> member(const fieldInfo& f, void* at) {
  if (holds<std::string>(f)) return scalar(*static_cast<const std::string*>(at), f.name);
  if (holds<std::int64_t>(f)) return std::to_string(*static_cast<const std::int64_t*>(at));
  if (holds<std::uint32_t>(f)) return std::to_string(*static_cast<const std::uint32_t*>(at));
  if (holds<bool>(f)) return std::string(*static_cast<const bool*>(at) ? "true" : "false");
  if (holds<std::vector<entry>>(f)) {
    const auto& list = *static_cast<const std::vector<entry>*>(at);
    if (list.empty()) return std::optional<std::string>();
    std::string out = "[";
    for (const entry& e : list) {
      auto line = recordLine(*static_cast<const json::record<entry>*>(f.desc), e);
      if (!line) return std::unexpected(line.error());
      out += (out.size() > 1 ? ",\n" : "\n") + *line;
    }
    return out + "\n]";
  }
  if (holds<std::optional<blockLists>>(f)) {
    const auto& lists = *static_cast<const std::optional<blockLists>*>(at);
    if (!lists || lists->empty()) return std::optional<std::string>();
    std::vector<std::string> paths;
    for (const auto& [path, digests] : *lists) paths.push_back(path);
    std::sort(paths.begin(), paths.end());
    std::string out = "{";
    for (const std::string& path : paths) {
      auto key = scalar(path, f.name);
      if (!key) return std::unexpected(key.error());
      out += (out.size() > 1 ? ",\n" : "\n") + *key + ":" + nlohmann::json(lists->at(path)).dump();
    }
    return out + "\n}";
  }
  return refuse("the tool cannot write the manifest member \"" + f.name + "\"");
}

}  // namespace

Outcome<std::string> manifestBody(const manifest& m) {
  std::string out = "{";
  for (const fieldInfo& f : manifestRecord().fields) {
    auto text = member(f, f.at(const_cast<manifest*>(&m)));
    if (!text) return std::unexpected(text.error());
    if (!*text) continue;
    out += (out.size() > 1 ? ",\n" : "\n") + nlohmann::json(f.name).dump() + ":" + **text;
  }
  return out + "\n}\n";
}

}  // namespace orvane::feedtool
