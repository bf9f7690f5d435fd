// The C interface of include/orvane/engine.h over the engine: options become a runSetup
// and a feed, errors and findings become plain data. The run itself is the engine's own
// (changed, and prepareNamed's gate around changed and patch).
#include "orvane/engine.h"

#include <array>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "launcher/install.h"
#include "launcher/feed.h"
#include "launcher/player.h"
#include "launcher/player_folder.h"
#include "launcher/release.h"
#include "launcher/settings.h"
#include "launcher/slots.h"
#include "platform/path.h"

struct orvane_cancel {
  orvane::context ctx = orvane::context::background().withCancel();
};

struct orvane_slot {
  orvane::playSlot slot;
};

namespace orvane {
namespace {

// What a result's strings point into.
struct resultData {
  std::string message, cause, digest, notice, folder;
  std::vector<std::string> downloaded;
  std::vector<const char*> downloadedText;
};

struct named {
  const Error* value;
  orvane_code code;
  const char* name;
};
// The catalogue in its numeric order; a result names the value whose message it shows.
const std::array<named, 14>& catalogueNames() {
  static const std::array<named, 14> table = {{
      {&errOffline, ORVANE_ERR_OFFLINE, "errOffline"},
      {&errLaunch, ORVANE_ERR_LAUNCH, "errLaunch"},
      {&errSetupOpen, ORVANE_ERR_SETUP_OPEN, "errSetupOpen"},
      {&errWine, ORVANE_ERR_WINE, "errWine"},
      {&errRosetta, ORVANE_ERR_ROSETTA, "errRosetta"},
      {&errPortBusy, ORVANE_ERR_PORT_BUSY, "errPortBusy"},
      {&errFilesChanged, ORVANE_ERR_FILES_CHANGED, "errFilesChanged"},
      {&errVerify, ORVANE_ERR_VERIFY, "errVerify"},
      {&errNewVersion, ORVANE_ERR_NEW_VERSION, "errNewVersion"},
      {&errNoSpace, ORVANE_ERR_NO_SPACE, "errNoSpace"},
      {&errFolder, ORVANE_ERR_FOLDER, "errFolder"},
      {&errSlotsFull, ORVANE_ERR_SLOTS_FULL, "errSlotsFull"},
      {&errGameRunning, ORVANE_ERR_GAME_RUNNING, "errGameRunning"},
      {&errUpdating, ORVANE_ERR_UPDATING, "errUpdating"},
  }};
  return table;
}

// The library's own refusal of a call, told apart from every catalogue value.
class argumentCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "orvane.sdk"; }
  std::string message(int) const override { return "invalid call"; }
};
const argumentCategory& sdkCategory() {
  static const argumentCategory c;
  return c;
}
Error badArgument() { return std::error_code(1, sdkCategory()); }

resultData* begin(orvane_result* r) {
  *r = orvane_result{};
  auto* data = new (std::nothrow) resultData;
  r->internal = data;
  r->name = "ok";
  r->message = r->cause = r->digest = r->notice = r->folder = "";
  return data;
}

orvane_code finish(orvane_result* r, const Error& err) {
  auto* data = static_cast<resultData*>(r->internal);
  if (!err) {
    r->code = ORVANE_OK;
    return ORVANE_OK;
  }
  data->message = playerError(err);
  if (matches(err, errCanceled)) {
    r->code = ORVANE_ERR_CANCELED;
    r->name = "errCanceled";
  } else if (err.code().category() == sdkCategory()) {
    r->code = ORVANE_ERR_ARGUMENT;
    r->name = "errArgument";
  } else {
    r->code = ORVANE_ERR_OTHER;
    r->name = "errOther";
    for (const named& n : catalogueNames()) {
      if (matches(err, *n.value) && data->message == playerError(*n.value)) {
        r->code = n.code;
        r->name = n.name;
        break;
      }
    }
  }
  // The cause for a log, in English: a catalogue value by its name (its own text is the
  // player's Thai message), then what it wraps.
  if (err.code().category() == catalogueCategory()) {
    data->cause = err.where().empty() ? std::string(r->name) : std::string(err.where()) + ": " + r->name;
    for (const Error& w : err.wrapped()) data->cause += " <- " + toString(w);
  } else {
    data->cause = toString(err);
  }
  r->message = data->message.c_str();
  r->cause = data->cause.c_str();
  return r->code;
}

// The findings of a run that went as far as it went.
void findings(orvane_result* r, const installation& inst) {
  auto* data = static_cast<resultData*>(r->internal);
  if (inst.target) {
    r->release = inst.target->Release;
    data->digest = digestText(inst.target->digest);
    data->notice = inst.target->Notice;
    for (const entry& e : inst.payload) r->planned += e.Bytes;
  }
  if (!inst.selected.Folder.empty()) data->folder = inst.client();
  data->downloaded = inst.downloaded;
  for (const std::string& d : data->downloaded) data->downloadedText.push_back(d.c_str());
  r->digest = data->digest.c_str();
  r->notice = data->notice.c_str();
  r->folder = data->folder.c_str();
  r->downloaded = data->downloadedText.data();
  r->downloaded_count = data->downloadedText.size();
  r->received = inst.received;
}

// The first steps of a call that hands back a slot: ORVANE_OK when it may go on.
orvane_code opened(orvane_result* r, orvane_slot** slot) {
  if (r == nullptr) return ORVANE_ERR_ARGUMENT;
  if (begin(r) == nullptr) return r->code = ORVANE_ERR_OTHER;
  if (slot == nullptr) return finish(r, badArgument());
  *slot = nullptr;
  return ORVANE_OK;
}

// The slot of a successful call becomes the caller's.
orvane_code handOver(orvane_result* r, Result<playSlot> held, orvane_slot** slot) {
  if (!held) return finish(r, held.error());
  auto* out = new (std::nothrow) orvane_slot{std::move(*held)};
  if (out == nullptr) return finish(r, errnoError(ENOMEM));
  *slot = out;
  return finish(r, {});
}

// One run's parts, made from the options: its feed outlives the installation.
struct prepared {
  std::unique_ptr<orvane::feed> feed;
  std::unique_ptr<installation> inst;
  std::string base;
};

Result<prepared> prepare(const orvane_options* o) {
  if (o == nullptr || o->size != sizeof(orvane_options) || o->root == nullptr) return fail(badArgument());
  if (o->channel != ORVANE_CHANNEL_PLAYER && o->channel != ORVANE_CHANNEL_LOCAL) return fail(badArgument());
  const std::string rootPath = cleanPath(o->root);
  if (!absolutePath(rootPath)) return fail(badArgument());
  if (o->bound != nullptr && !validDigest(o->bound)) return fail(badArgument());

  // The build's own origin and key by default; any other goes through the same rules.
  auto key = decodePublicKey(o->key_hex ? std::string_view(o->key_hex) : settings::feedKeyHex());
  if (!key) return fail(key.error());
  auto f = newFeed(o->origin ? std::string(o->origin) : std::string(settings::feedOrigin()), std::move(*key), false);
  if (!f) return fail(f.error());
  f->player = o->channel == ORVANE_CHANNEL_PLAYER;

  // The managed folder is made when missing, inside a parent that must be there; a link
  // or a file in its place is refused.
  const std::size_t sep = lastSeparator(rootPath);
  if (sep == std::string::npos || rootPath.size() == sep + 1) return fail(errFolder.at(rootPath));
  auto parent = root::open(parentFolder(rootPath));
  if (!parent) return fail(wrap(errFolder, parent.error()).at(rootPath));
  auto managed = subroot(*parent, std::string_view(rootPath).substr(sep + 1));
  if (!managed) return fail(managed.error().at(rootPath));
  std::optional<root> previous;
  if (o->previous != nullptr) {
    const std::string previousPath = cleanPath(o->previous);
    auto opened = root::open(previousPath);
    if (!opened) return fail(wrap(errFolder, opened.error()).at(previousPath));
    previous = std::move(*opened);
  }

  prepared p{std::make_unique<orvane::feed>(std::move(*f)), nullptr,
             o->object_base ? std::string(o->object_base) : std::string(settings::objectBase())};
  progressSink report;
  if (o->progress) {
    report = [fn = o->progress, user = o->progress_user](const std::string& path, std::int64_t done,
                                                          std::int64_t planned) { fn(user, path.c_str(), done, planned); };
  }
  p.inst = std::make_unique<installation>(runSetup{
      .root = std::move(*managed),
      .ctx = o->cancel ? o->cancel->ctx : context::background(),
      .feed = p.feed.get(),
      .previous = std::move(previous),
      .bound = o->bound ? std::string(o->bound) : std::string(),
      .report = std::move(report),
  });
  return p;
}

}  // namespace
}  // namespace orvane

extern "C" {

orvane_cancel* orvane_cancel_new(void) { return new (std::nothrow) orvane_cancel; }
void orvane_cancel_signal(orvane_cancel* cancel) {
  if (cancel) cancel->ctx.cancel();
}
void orvane_cancel_free(orvane_cancel* cancel) { delete cancel; }

void orvane_options_init(orvane_options* options) {
  if (options == nullptr) return;
  *options = orvane_options{};
  options->size = sizeof(orvane_options);
  options->channel = ORVANE_CHANNEL_PLAYER;
}

void orvane_result_free(orvane_result* result) {
  if (result == nullptr) return;
  delete static_cast<orvane::resultData*>(result->internal);
  *result = orvane_result{};
}

int orvane_slot_number(const orvane_slot* slot) { return slot ? slot->slot.number : 0; }
void orvane_slot_close(orvane_slot* slot) {
  if (slot) (void)slot->slot.close();
  delete slot;
}

orvane_code orvane_check(const orvane_options* options, orvane_result* result) {
  using namespace orvane;
  if (result == nullptr) return ORVANE_ERR_ARGUMENT;
  if (begin(result) == nullptr) return result->code = ORVANE_ERR_OTHER;
  auto run = prepare(options);
  if (!run) return finish(result, run.error());
  installation& inst = *run->inst;
  auto needed = inst.changed();
  if (needed && options->notice && inst.target) options->notice(options->notice_user, inst.target->Notice.c_str());
  findings(result, inst);
  if (!needed) return finish(result, needed.error());
  result->changed = *needed ? 1 : 0;
  return finish(result, {});
}

orvane_code orvane_update(const orvane_options* options, orvane_slot** slot, orvane_result* result) {
  using namespace orvane;
  if (const orvane_code code = opened(result, slot)) return code;
  auto run = prepare(options);
  if (!run) return finish(result, run.error());
  installation& inst = *run->inst;
  noticeSink notice;
  if (options->notice) {
    notice = [fn = options->notice, user = options->notice_user](const std::string& text) { fn(user, text.c_str()); };
  }
  auto held = inst.prepareNamed(run->base, notice);
  findings(result, inst);
  result->changed = held && inst.patched ? 1 : 0;
  return handOver(result, std::move(held), slot);
}

orvane_code orvane_slot_take(const orvane_options* options, orvane_slot** slot, orvane_result* result) {
  using namespace orvane;
  if (const orvane_code code = opened(result, slot)) return code;
  const std::string base =
      options && options->object_base ? std::string(options->object_base) : std::string(settings::objectBase());
  // The gate's own rule with nothing to change: the lowest free slot, or errSlotsFull;
  // errUpdating while another copy updates (it holds both slots then).
  return handOver(result, prepareLocked(base, [] { return Result<bool>(false); }, [] { return Error(); }, false), slot);
}

const char* orvane_version(void) { return ORVANE_VERSION_TEXT; }

}  // extern "C"
