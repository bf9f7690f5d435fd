/*
 * Links the catalogue's values to their rows and turns errors into messages. A value finds its row
 * by its own address and takes the number there; playerError walks the rows by rank. The values
 * are initialised in the order they stand here, and starterErrors copies six of them, so it must
 * stay below them.
 */
#include "launcher/player.h"

namespace orvane {

namespace {

const catalogueEntry* row(int number) {
  if (number < 1 || number > static_cast<int>(kCatalogueSize)) return nullptr;
  return &kCatalogue[static_cast<std::size_t>(number) - 1];
}

class catalogue final : public std::error_category {
 public:
  const char* name() const noexcept override { return "orvane.catalogue"; }
  std::string message(int value) const override {
    const catalogueEntry* e = row(value);
    return e ? std::string(e->text) : std::string();
  }
};

// A value takes the number of its own row, so that each number is written once.
Error numbered(const Error& self) {
  // `self` is still being initialised when this runs, so its address may be compared but its
  // contents not read.
  for (const catalogueEntry& e : kCatalogue) {
    if (e.value == &self) return std::error_code(e.number, catalogueCategory());
  }
  return {};
}

}  // namespace

const std::error_category& catalogueCategory() {
  // Built on first use, so it is ready when the first value below needs it.
  static const catalogue c;
  return c;
}

const Error errOffline = numbered(errOffline);
const Error errLaunch = numbered(errLaunch);
const Error errSetupOpen = numbered(errSetupOpen);
const Error errWine = numbered(errWine);
const Error errRosetta = numbered(errRosetta);
const Error errPortBusy = numbered(errPortBusy);
const Error errFilesChanged = numbered(errFilesChanged);
const Error errVerify = numbered(errVerify);
const Error errNewVersion = numbered(errNewVersion);
const Error errNoSpace = numbered(errNoSpace);
const Error errFolder = numbered(errFolder);
const Error errSlotsFull = numbered(errSlotsFull);
const Error errGameRunning = numbered(errGameRunning);
const Error errUpdating = numbered(errUpdating);

const std::array<Error, 6> starterErrors = [] {
  std::array<Error, 6> out;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = *kCatalogueByRank[i]->value;
  return out;
}();

std::string playerError(const Error& err) {
  // The first match wins: an error that wraps both errFolder (rank 14) and errOffline (rank 7)
  // shows kDownloadText.
  for (const catalogueEntry* e : kCatalogueByRank) {
    if (matches(err, *e->value)) return std::string(e->shown.empty() ? e->text : e->shown);
  }
  return std::string(kFallbackText);
}

}  // namespace orvane
