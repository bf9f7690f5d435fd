// Failures as the publisher reads them: platform errors in English words, and the exit
// status that goes with each kind of failure.
#include "launcher/player.h"
#include "platform/context.h"
#include "platform/root.h"
#include "tools/feed/feed_tool.h"

namespace orvane::feedtool {

namespace {

// The innermost cause that is not a catalogue value: what the system said.
const Error* systemCause(const Error& err) {
  for (const Error& inner : err.wrapped()) {
    if (const Error* found = systemCause(inner)) return found;
  }
  if (err.code().category() == catalogueCategory() || err == errUnflushed) return nullptr;
  return &err;
}

// The catalogue's values are the players' Thai messages; the publisher reads these.
std::string englishFor(const Error& err) {
  struct word {
    const Error* value;
    std::string_view text;
  };
  static const word kWords[] = {
      {&errOffline, "the feed cannot be reached"}, {&errVerify, "does not verify"},
      {&errNewVersion, "another release than expected"}, {&errNoSpace, "not enough free space"},
      {&errFolder, "cannot be trusted or read on disk"}, {&errCanceled, "interrupted"},
      {&errUnflushed, "the change stands but could not be flushed to disk"},
  };
  for (const word& w : kWords) {
    if (matches(err, *w.value)) return std::string(w.text);
  }
  return "failed";
}

}  // namespace

std::string said(const Error& err) {
  if (!err) return "no error";
  const Error* cause = systemCause(err);
  const Error& shown = cause ? *cause : err;
  const std::string identity = std::string(shown.code().category().name()) + ":" + std::to_string(shown.code().value());
  return (cause ? cause->message() : englishFor(err)) + " (" + identity + ")";
}

int exitStatusOf(std::string_view c) {
  if (c == code::kInterrupted) return 130;
  if (c == code::kDurability) return 3;
  return 1;
}

}  // namespace orvane::feedtool
