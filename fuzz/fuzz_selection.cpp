// "active.json" as the engine reads it back: the input is the file's content in a
// temporary folder opened as a root.
// Properties: nothing above the size limit is read; a record read has the exact form
// (folder name, digests, release); written out again it reads back the same.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/check.h"
#include "launcher/install.h"
#include "launcher/release.h"

namespace orvane {
namespace {

using fuzz::require;

struct workFolder {
  std::string path;
  root r;

  workFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-fuzz-selection-XXXXXX").string();
    require(mkdtemp(pattern.data()) != nullptr, "no temporary folder");
    path = pattern;
    auto opened = root::open(path);
    require(opened.has_value(), "the temporary folder does not open as a root");
    r = std::move(*opened);
  }
  ~workFolder() {
    r.close();
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }

  void put(std::string_view bytes) const {
    const std::string file = path + "/" + std::string(kSelectionFile);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    require(fd >= 0, "active.json cannot be written");
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      require(n > 0, "active.json cannot be written");
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }
};

// One folder for the whole run; libFuzzer ends the process with exit(), which runs
// the destructor.
workFolder& folder() {
  static workFolder w;
  return w;
}

bool lowerHex(std::string_view s) { return s.find_first_not_of("0123456789abcdef") == std::string_view::npos; }

}  // namespace
}  // namespace orvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane;
  const std::string_view text = fuzz::asText(data, size);
  workFolder& w = folder();
  w.put(text);
  auto c = readSelection(w.r);
  if (!c) return 0;
  require(std::ssize(text) <= kSelectionLimit, "a selection record above the limit is read");
  require(c->Release != 0 && validDigest(c->Digest), "a selection record without release or digest");
  require(c->ContentDigest.empty() || validDigest(c->ContentDigest), "a malformed content digest");
  const std::string_view f = c->Folder;
  const std::size_t dash = f.find('-', 7);
  require(f.starts_with("client-") && dash != std::string_view::npos && dash > 7 && dash <= 16 &&
              f.substr(7, dash - 7).find_first_not_of("0123456789") == std::string_view::npos &&
              f.size() - dash - 1 == 16 && lowerHex(f.substr(dash + 1)),
          "a folder name not of the form client-<release>-<16 hex>");

  const std::string written = encodeSelection(*c);
  require(std::ssize(written) <= kSelectionLimit, "a written record above the limit");
  w.put(written);
  auto back = readSelection(w.r);
  require(back.has_value() && *back == *c, "a selection record written out reads back different");
  return 0;
}
