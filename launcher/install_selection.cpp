// The selection record "active.json": read back only in its exact form, and written
// whole through a verified temporary file, the engine's single commit point; and where
// the selected release folder stands.
#include "launcher/install.h"

#include "launcher/player.h"
#include "platform/json.h"
#include "platform/path.h"

namespace orvane {

namespace {

const json::record<current>& currentRecord() {
  static const auto r = json::record<current>()
                            .field<&current::Release>("Release")
                            .field<&current::Digest>("Digest")
                            .field<&current::Folder>("Folder")
                            .field<&current::ContentDigest>("ContentDigest");
  return r;
}

bool digits(std::string_view s, std::size_t min, std::size_t max, std::string_view allowed) {
  return s.size() >= min && s.size() <= max && s.find_first_not_of(allowed) == std::string_view::npos;
}

// "^client-[0-9]{1,9}-[a-f0-9]{16}$"
bool folderName(std::string_view s) {
  constexpr std::string_view prefix = "client-";
  if (!s.starts_with(prefix)) return false;
  s.remove_prefix(prefix.size());
  const std::size_t dash = s.find('-');
  if (dash == std::string_view::npos) return false;
  return digits(s.substr(0, dash), 1, 9, "0123456789") && digits(s.substr(dash + 1), 16, 16, "0123456789abcdef");
}

}  // namespace

Result<current> readSelection(const root& r) {
  auto e = info(r, kSelectionFile);
  if (!e) return fail(e.error());
  if (!e->regular() || e->size > kSelectionLimit) return fail(errFolder);
  auto f = r.openRead(kSelectionFile);
  if (!f) return fail(wrap(errFolder, f.error()));
  // Read no further than the limit, whatever the file has become since it was described.
  auto text = readUpTo(**f, kSelectionLimit + 1);
  if (!text) return fail(wrap(errFolder, text.error()));
  if (std::ssize(*text) > kSelectionLimit) return fail(errFolder);
  current c;
  if (json::read(*text, currentRecord(), c, json::mode::lenient)) return fail(errFolder);
  if (!folderName(c.Folder) || !validDigest(c.Digest) || c.Release == 0) return fail(errFolder);
  if (!c.ContentDigest.empty() && !validDigest(c.ContentDigest)) return fail(errFolder);
  return c;
}

std::string encodeSelection(const current& c) {
  // The values are digits, lower-case hex and the folder-name characters: nothing to escape.
  std::string out = "{\"Release\":" + std::to_string(c.Release) + ",\"Digest\":\"" + c.Digest + "\",\"Folder\":\"" +
                    c.Folder + "\"";
  if (!c.ContentDigest.empty()) out += ",\"ContentDigest\":\"" + c.ContentDigest + "\"";
  out += "}";
  return out;
}

Error installation::activate(current record) {
  if (Error err = ctx.err()) return err;
  // Without a verified target there is nothing the record could name.
  if (!target) return errVerify;
  record.Release = target->Release;
  record.Digest = digestText(target->digest);
  const Error err = atomicBytes(root, kSelectionFile, encodeSelection(record));
  // Once the file has taken its name, flushed or not, it is the selection in force: the
  // record in memory follows the disk, and the error still tells that durability is
  // unknown.
  if (!err || matches(err, errUnflushed)) selected = std::move(record);
  return err;
}

std::string installation::client() const { return cleanPath(fullJoin(root.name(), selected.Folder)); }

}  // namespace orvane
