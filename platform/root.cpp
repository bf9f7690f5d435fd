/*
 * Turns a call on a root into a call on its handle, with notOpen() as the result when the handle
 * is null, and puts the path on an error that comes back. A file owns its handle until close gives
 * it up. The walk reports an entry first and lets the visitor's answer decide whether its folder
 * is opened, then recurses; only an error returned by the visitor ends an open root's walk early.
 */
#include "platform/root.h"

#include <algorithm>
#include <limits>

#include "platform/root_os.h"

namespace orvane {

namespace {
class rootCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "orvane.root"; }
  std::string message(int value) const override {
    return value == 2 ? "changed, but not flushed to stable storage" : "path leaves the confined root";
  }
};
// An error_code keeps its category's address and compares by it, so there must be one instance;
// building it on first use lets the constants below be initialized from it.
const rootCategory& theRootCategory() {
  static const rootCategory c;
  return c;
}
}  // namespace

const Error errOutsideRoot{std::error_code(1, theRootCategory())};
const Error errUnflushed{std::error_code(2, theRootCategory())};

root::root() = default;
root::~root() = default;
root::root(root&&) noexcept = default;
root& root::operator=(root&&) noexcept = default;
root::root(handlePtr h, std::string name) : h_(std::move(h)), name_(std::move(name)) {}

namespace {

// An operation's failure names the path it was given; what succeeds costs nothing more.
template <class T>
Result<T> named(Result<T> r, std::string_view path) {
  if (!r) return fail(r.error().at(path));
  return r;
}
// An Error is true when it holds a failure, the opposite of a Result.
Error named(const Error& err, std::string_view path) { return err ? err.at(path) : Error(); }

// A rename's failure names both paths.
Error renamed(const root::handle* h, std::string_view from, std::string_view to, bool flush) {
  const Error err = h ? renameAt(*h, from, to, flush) : notOpen();
  return err ? err.at(std::string(from).append(" -> ").append(to)) : Error();
}

}  // namespace

Result<root> root::open(std::string_view fullPath) {
  auto h = openRootHandle(fullPath);
  if (!h) return fail(h.error().at(fullPath));
  return root(std::move(*h), std::string(fullPath));
}

Result<root> root::openRoot(std::string_view path) const {
  if (!h_) return fail(notOpen().at(path));
  auto h = openRootHandle(*h_, path);
  if (!h) return fail(h.error().at(path));
  return root(std::move(*h), fullJoin(name_, path));
}

Result<entryInfo> root::describe(std::string_view path) const {
  return named(h_ ? describeAt(*h_, path) : fail(notOpen()), path);
}

Result<std::unique_ptr<file>> root::openRead(std::string_view path) const {
  return named(h_ ? openReadAt(*h_, path) : fail(notOpen()), path);
}

Result<std::unique_ptr<file>> root::createExclusive(std::string_view path, unsigned mode) const {
  return named(h_ ? createExclusiveAt(*h_, path, mode) : fail(notOpen()), path);
}

Error root::makeFolder(std::string_view path, unsigned mode) const {
  return named(h_ ? makeFolderAt(*h_, path, mode) : notOpen(), path);
}

Error root::makeFolders(std::string_view path, unsigned mode) const {
  return named(h_ ? makeFoldersAt(*h_, path, mode) : notOpen(), path);
}

Error root::remove(std::string_view path) const { return named(h_ ? removeAt(*h_, path) : notOpen(), path); }

Error makeFullFolders(std::string_view fullPath, unsigned mode) {
  return named(makeFullFoldersOs(fullPath, mode), fullPath);
}

Error root::rename(std::string_view from, std::string_view to) const { return renamed(h_.get(), from, to, true); }

Error root::renameUnflushed(std::string_view from, std::string_view to) const {
  return renamed(h_.get(), from, to, false);
}

void root::close() {
  h_.reset();
  name_.clear();
}

const std::string& root::name() const {
  static const std::string none;
  // A move empties h_ but leaves name_ unspecified, so the handle decides; the static string gives
  // a closed root something to refer to.
  return h_ ? name_ : none;
}

file::file(handlePtr h) : h_(std::move(h)) {}
// An error from closing is lost here; a caller that needs it calls close first.
file::~file() { (void)close(); }

Error file::close() {
  if (!h_) return {};
  // Moving the handle out leaves h_ null even when closing fails, so the destructor does not close
  // it again.
  return closeFile(std::move(h_));
}

Result<std::string> root::readAll(std::string_view path) const {
  auto f = openRead(path);
  if (!f) return fail(f.error());
  auto out = readUpTo(**f, std::numeric_limits<std::int64_t>::max());
  // openRead has already named the path, while the reads and the close name none, so it is added
  // here.
  if (!out) return fail(out.error().at(path));
  if (Error err = (*f)->close()) return fail(err.at(path));
  return out;
}

namespace {

// Reports the contents of `folder` (at `path`) in byte order of their names and walks
// into the folders that the visitor enters; what cannot be read is reported, not fatal.
Error walkContents(const walkFolder& folder, const std::string& path, const walkVisitor& visit) {
  auto names = folder.names();
  if (!names) {
    // The folder was already reported with its description, so this is a second report on the same
    // path. Enter or skip makes no difference here, and the walk goes on with the folder's
    // siblings.
    auto r = visit(path, fail(names.error().at(path)));
    return r ? Error() : r.error();
  }
  // The order holds within one folder, not over full paths: folder "a" holding "b", beside
  // "a.txt", gives "a", "a/b", "a.txt", although "a.txt" sorts before "a/b" as text.
  std::sort(names->begin(), names->end());
  for (const std::string& n : *names) {
    const std::string child = path == "." ? n : path + "/" + n;
    std::optional<Result<entryInfo>> info = folder.describe(n, child);
    // Gone since the listing (renamed or removed meanwhile): nothing left to report.
    if (!info) continue;
    if (!*info) *info = fail(info->error().at(child));
    auto next = visit(child, *info);
    if (!next) return next.error();
    // An entry whose description failed has no folder flag to read, so the error is tested first;
    // for it and for a non-folder, enter means the same as skip.
    if (!*info || !(*info)->folder || *next == walkNext::skip) continue;
    auto sub = folder.open(n, child);
    if (!sub) {
      auto r = visit(child, fail(sub.error().at(child)));
      if (!r) return r.error();
      continue;
    }
    if (Error err = walkContents(**sub, child, visit)) return err;
  }
  return {};
}

}  // namespace

Error root::walk(std::string_view path, const walkVisitor& visit) const {
  if (!h_) return notOpen();
  const std::string start(path);
  auto info = describe(path);
  auto next = visit(start, info);
  if (!next) return next.error();
  // A start that cannot be described has gone to the visitor, and the walk then succeeds unless
  // the visitor returned an error.
  if (!info || !info->folder || *next == walkNext::skip) return {};
  auto dir = walkFolderAt(*h_, start);
  if (!dir) {
    auto r = visit(start, fail(dir.error().at(start)));
    return r ? Error() : r.error();
  }
  return walkContents(**dir, start, visit);
}

}  // namespace orvane
