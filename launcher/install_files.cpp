// File primitives of the installation engine: describing a path without trusting a
// link, checking a file against its entry, and producing a file atomically.
#include "launcher/install.h"

#include <array>
#include <limits>
#include <vector>

#include "launcher/player.h"
#include "platform/crypto.h"
#include "platform/text.h"

namespace orvane {

std::string nonce() {
  std::array<std::uint8_t, 8> bytes{};
  randomBytes(bytes);
  return hexLower(bytes);
}

Result<entryInfo> info(const root& r, std::string_view path) {
  // Each prefix is described in turn so that a link is met as itself, never followed.
  std::size_t end = 0;
  while (true) {
    end = path.find('/', end);
    const bool last = end == std::string_view::npos;
    auto e = r.describe(path.substr(0, end));
    if (!e) return fail(e.error());
    if (e->link()) return fail(errFolder);
    if (last) return e;
    if (!e->folder) return fail(errFolder);
    ++end;
  }
}

namespace {
// How much of a stream is read to tell that it holds more than `bytes`: one byte past
// them, without overflowing at the top of the range.
std::int64_t readLimit(std::int64_t bytes) {
  return bytes < std::numeric_limits<std::int64_t>::max() ? bytes + 1 : bytes;
}
}  // namespace

Result<bool> sizedAs(const root& r, std::string_view path, const entry& expected) {
  auto e = info(r, path);
  if (!e) {
    if (notExist(e.error())) return false;
    return fail(e.error());
  }
  if (!e->regular()) return fail(errFolder);
  return e->size == expected.Bytes;
}

Result<bool> verifyBuffered(const root& r, std::string_view path, const entry& expected, std::span<char> buffer) {
  auto sized = sizedAs(r, path, expected);
  if (!sized || !*sized) return sized;

  auto f = r.openRead(path);
  if (!f) return fail(f.error());
  std::vector<char> own;
  if (buffer.empty()) {
    own.resize(kCopyBuffer);
    buffer = own;
  }
  // One byte past the expected size is enough to see that the file grew.
  const std::int64_t limit = readLimit(expected.Bytes);
  std::int64_t total = 0;
  sha256 hash;
  while (total < limit) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(limit - total, std::ssize(buffer)));
    auto n = (*f)->read(buffer.first(want));
    if (!n) return fail(n.error().at(path));
    if (*n == 0) break;
    hash.update(buffer.first(*n));
    total += static_cast<std::int64_t>(*n);
  }
  if (total != expected.Bytes) return false;
  return digestText(hash.finish()) == expected.SHA256;
}

Result<bool> verifyFile(const root& r, std::string_view path, const entry& expected) {
  return verifyBuffered(r, path, expected, {});
}

namespace {

std::string folderOf(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? std::string(".") : std::string(path.substr(0, slash));
}

}  // namespace

Result<std::unique_ptr<newFile>> newFile::open(const root& r, std::string_view path, const entry& expected) {
  // The final rename would refuse such a name, but only after the folders were made.
  if (path == "." || !rootPath(path)) return fail(errOutsideRoot);
  const std::string folder = folderOf(path);
  if (Error err = r.makeFolders(folder, 0700)) {
    // A link or a file on the way is a folder that cannot be trusted, not a disk fault.
    if (auto e = info(r, folder); e ? !e->folder : matches(e.error(), errFolder)) return fail(errFolder);
    return fail(err);
  }
  auto dir = info(r, folder);
  if (!dir) return fail(dir.error());
  if (!dir->folder) return fail(errFolder);

  std::string part = (folder == "." ? std::string() : folder + "/") + ".part-" + nonce();
  auto created = r.createExclusive(part, expected.Executable ? 0700 : 0600);
  if (!created) return fail(created.error());
  return std::unique_ptr<newFile>(new newFile(r, std::move(part), std::string(path), std::move(*created), expected));
}

newFile::newFile(const root& r, std::string part, std::string path, std::unique_ptr<file> f, const entry& expected)
    : r_(r), part_(std::move(part)), path_(std::move(path)), f_(std::move(f)), expected_(expected) {}

newFile::~newFile() {
  if (f_) (void)f_->close();
  // After the rename the removal finds nothing.
  (void)r_.remove(part_);
}

Error newFile::put(std::span<const char> piece) {
  // The file being made names a failure of its own writes (the name of its temporary
  // file says nothing to a reader).
  if (Error err = f_->write(piece)) return err.at(path_);
  hash_.update(piece);
  total_ += std::ssize(piece);
  return {};
}

Error newFile::fill(reader& source) {
  std::vector<char> buffer(kCopyBuffer);
  const std::int64_t limit = readLimit(expected_.Bytes);
  while (total_ < limit) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(limit - total_, std::ssize(buffer)));
    auto n = source.read(std::span<char>(buffer).first(want));
    if (!n) return n.error();
    if (*n == 0) break;
    if (Error err = put(std::span<const char>(buffer.data(), *n))) return err;
  }
  return {};
}

Error newFile::finish() {
  if (total_ != expected_.Bytes || digestText(hash_.finish()) != expected_.SHA256) return errVerify;
  if (Error err = f_->flush()) return err.at(path_);
  const Error closed = f_->close();
  f_.reset();
  if (closed) return closed.at(path_);
  return r_.rename(part_, path_);
}

Error newFile::discard() {
  if (f_) (void)f_->close();
  f_.reset();
  return r_.remove(part_);
}

Error writeNew(const root& r, std::string_view path, reader& source, const entry& expected) {
  auto out = newFile::open(r, path, expected);
  if (!out) return out.error();
  if (Error err = (*out)->fill(source)) return err;
  return (*out)->finish();
}

Error atomicBytes(const root& r, std::string_view path, std::string_view bytes) {
  const entry expected{"", static_cast<std::int64_t>(bytes.size()), digestText(sha256Of(bytes)), false};
  auto source = bytesReader(std::string(bytes));
  return writeNew(r, path, *source, expected);
}

}  // namespace orvane
