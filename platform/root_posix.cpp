// The confined root on POSIX: a directory descriptor, and every path walked one
// element at a time with O_NOFOLLOW so that no link on the way is ever followed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <span>
#include <utility>
#include <vector>

#include "platform/root.h"
#include "platform/root_os.h"

namespace orvane {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A descriptor that may or may not be ours to close.
class fdRef {
 public:
  fdRef() = default;
  fdRef(int fd, bool owned) : fd_(fd), owned_(owned) {}
  fdRef(fdRef&& o) noexcept : fd_(o.fd_), owned_(o.owned_) { o.owned_ = false; }
  fdRef& operator=(fdRef&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.fd_;
      owned_ = o.owned_;
      o.owned_ = false;
    }
    return *this;
  }
  ~fdRef() { reset(); }
  int get() const { return fd_; }

 private:
  void reset() {
    if (owned_) ::close(fd_);
    owned_ = false;
  }
  int fd_ = -1;
  bool owned_ = false;
};

Error lastErrno() { return errnoError(errno); }

// A link refused by O_NOFOLLOW reads as ELOOP, or ENOTDIR with O_DIRECTORY; say what
// it is.
Error openError(int dir, const char* name) {
  const int saved = errno;
  if (saved == ELOOP) return errOutsideRoot;
  struct stat st {};
  if (saved == ENOTDIR && ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    return errOutsideRoot;
  }
  return errnoError(saved);
}

entryInfo fromStat(const struct stat& st, std::string name) {
  entryInfo e;
  e.name = std::move(name);
  e.size = static_cast<std::int64_t>(st.st_size);
  e.folder = S_ISDIR(st.st_mode);
  if (S_ISREG(st.st_mode)) {
    e.type = entryType::regular;
  } else if (S_ISDIR(st.st_mode)) {
    e.type = entryType::folder;
  } else if (S_ISLNK(st.st_mode)) {
    e.type = entryType::link;
  } else if (S_ISFIFO(st.st_mode)) {
    e.type = entryType::pipe;
  } else if (S_ISSOCK(st.st_mode)) {
    e.type = entryType::socket;
  } else if (S_ISBLK(st.st_mode)) {
    e.type = entryType::device;
  } else if (S_ISCHR(st.st_mode)) {
    e.type = entryType::charDevice;
  } else {
    e.type = entryType::irregular;
  }
  return e;
}

std::vector<std::string_view> elements(std::string_view path) {
  std::vector<std::string_view> out;
  if (path == ".") return out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) {
      out.push_back(path.substr(start));
      return out;
    }
    out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
}

Error retryEintr(const auto& call) {
  while (call() < 0) {
    if (errno != EINTR) return lastErrno();
  }
  return {};
}

// Flushes each of the open folders `dirs` to stable storage once: one folder reached
// through two descriptors is flushed once. A file system that cannot flush a folder
// says EINVAL; there is nothing more to do there. A failure is errUnflushed.
Error flushFolders(std::span<const int> dirs) {
  std::vector<std::pair<dev_t, ino_t>> done;
  for (int fd : dirs) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return wrap(errUnflushed, lastErrno());
    const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    if (std::find(done.begin(), done.end(), id) != done.end()) continue;
    done.push_back(id);
    if (Error err = retryEintr([&] { return ::fsync(fd); }); err && !matches(err, errnoError(EINVAL))) {
      return wrap(errUnflushed, err);
    }
  }
  return {};
}

}  // namespace

struct root::handle {
  int fd = -1;
  ~handle() {
    if (fd >= 0) ::close(fd);
  }

  // The folder that holds the last element of `path`, and that element ("." for the
  // root itself).
  struct place {
    fdRef dir;
    std::string last;
  };
  Result<place> locate(std::string_view path) const {
    if (!confinedPath(path)) return fail(errOutsideRoot);
    const auto parts = elements(path);
    if (parts.empty()) return place{fdRef(fd, false), "."};
    fdRef dir(fd, false);
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      const std::string element(parts[i]);
      const int next = ::openat(dir.get(), element.c_str(), kDirFlags);
      if (next < 0) return fail(openError(dir.get(), element.c_str()));
      dir = fdRef(next, true);
    }
    return place{std::move(dir), std::string(parts.back())};
  }

  Result<fdRef> openFolder(std::string_view path) const {
    auto at = locate(path);
    if (!at) return fail(at.error());
    const int fd2 = ::openat(at->dir.get(), at->last.c_str(), kDirFlags);
    if (fd2 < 0) return fail(openError(at->dir.get(), at->last.c_str()));
    return fdRef(fd2, true);
  }
};

struct file::handle {
  int fd = -1;
  std::int64_t written = 0;   // bytes written through write()
  std::int64_t started = 0;   // bytes whose write-back has been started
};

namespace {

// Write-back is started window by window while a file is written, and the window
// before is waited for, so that the flush before a rename finds little left to do and
// the dirty pages of one file stay bounded. Only a hint: failures are ignored, and the
// flush still makes the file durable.
constexpr std::int64_t kWritebackWindow = 8 << 20;

void startWriteback(file::handle& h) {
  while (h.written - h.started >= kWritebackWindow) {
    (void)::sync_file_range(h.fd, h.started, kWritebackWindow, SYNC_FILE_RANGE_WRITE);
    if (h.started >= kWritebackWindow) {
      (void)::sync_file_range(h.fd, h.started - kWritebackWindow, kWritebackWindow,
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    }
    h.started += kWritebackWindow;
  }
}

}  // namespace

void root::handleEnd::operator()(handle* h) const noexcept { delete h; }
void file::handleEnd::operator()(handle* h) const noexcept { delete h; }

Error notOpen() { return errnoError(EBADF); }

Result<std::size_t> file::read(std::span<char> buf) {
  if (!h_) return fail(errnoError(EBADF));
  while (true) {
    const ssize_t n = ::read(h_->fd, buf.data(), buf.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(lastErrno());
  }
}

Result<std::size_t> file::readAt(std::span<char> buf, std::int64_t offset) {
  if (!h_) return fail(errnoError(EBADF));
  while (true) {
    const ssize_t n = ::pread(h_->fd, buf.data(), buf.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(lastErrno());
  }
}

Error file::write(std::span<const char> data) {
  if (!h_) return errnoError(EBADF);
  while (!data.empty()) {
    const ssize_t n = ::write(h_->fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return lastErrno();
    }
    data = data.subspan(static_cast<std::size_t>(n));
    h_->written += n;
  }
  startWriteback(*h_);
  return {};
}

Result<entryInfo> file::describe() const {
  if (!h_) return fail(errnoError(EBADF));
  struct stat st {};
  if (::fstat(h_->fd, &st) != 0) return fail(lastErrno());
  return fromStat(st, "");
}

Error file::flush() {
  if (!h_) return errnoError(EBADF);
  return retryEintr([&] { return ::fsync(h_->fd); });
}

Error closeFile(file::handlePtr h) {
  const int fd = h->fd;
  h.reset();
  // The descriptor is gone whatever close reports, so EINTR is not retried.
  if (::close(fd) != 0 && errno != EINTR) return lastErrno();
  return {};
}

Result<root::handlePtr> openRootHandle(std::string_view fullPath) {
  if (!absolutePath(fullPath) || fullPath.find('\0') != std::string_view::npos) return fail(errOutsideRoot);
  const std::string path(fullPath);
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(lastErrno());
  auto h = std::make_unique<root::handle>();
  h->fd = fd;
  return h;
}

Result<root::handlePtr> openRootHandle(const root::handle& from, std::string_view path) {
  auto dir = from.openFolder(path);
  if (!dir) return fail(dir.error());
  const int fd = ::dup(dir->get());
  if (fd < 0) return fail(lastErrno());
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  auto h = std::make_unique<root::handle>();
  h->fd = fd;
  return h;
}

Result<entryInfo> describeAt(const root::handle& in, std::string_view path) {
  auto at = in.locate(path);
  if (!at) return fail(at.error());
  struct stat st {};
  if (::fstatat(at->dir.get(), at->last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(lastErrno());
  return fromStat(st, at->last);
}

Result<std::unique_ptr<file>> openReadAt(const root::handle& in, std::string_view path) {
  auto at = in.locate(path);
  if (!at) return fail(at.error());
  // Non-blocking so that a pipe put in a file's place cannot hang the open.
  const int fd = ::openat(at->dir.get(), at->last.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(openError(at->dir.get(), at->last.c_str()));
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  auto h = std::make_unique<file::handle>();
  h->fd = fd;
  return std::make_unique<file>(std::move(h));
}

Result<std::unique_ptr<file>> createExclusiveAt(const root::handle& in, std::string_view path, unsigned mode) {
  auto at = in.locate(path);
  if (!at) return fail(at.error());
  const int fd = ::openat(at->dir.get(), at->last.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          static_cast<mode_t>(mode));
  if (fd < 0) return fail(openError(at->dir.get(), at->last.c_str()));
  auto h = std::make_unique<file::handle>();
  h->fd = fd;
  return std::make_unique<file>(std::move(h));
}

Error makeFolderAt(const root::handle& in, std::string_view path, unsigned mode) {
  auto at = in.locate(path);
  if (!at) return at.error();
  if (::mkdirat(at->dir.get(), at->last.c_str(), static_cast<mode_t>(mode)) != 0) return lastErrno();
  const int parent = at->dir.get();
  return flushFolders({&parent, 1});
}

Error makeFoldersAt(const root::handle& in, std::string_view path, unsigned mode) {
  if (!confinedPath(path)) return errOutsideRoot;
  fdRef dir(in.fd, false);
  // The folders that got a new folder, flushed once the last one is made, so that
  // nothing is put into a folder that a power loss could take away.
  std::vector<fdRef> grown;
  for (const std::string_view part : elements(path)) {
    const std::string element(part);
    const bool made = ::mkdirat(dir.get(), element.c_str(), static_cast<mode_t>(mode)) == 0;
    if (!made && errno != EEXIST) return lastErrno();
    const int next = ::openat(dir.get(), element.c_str(), kDirFlags);
    if (next < 0) return openError(dir.get(), element.c_str());
    if (made) grown.push_back(std::move(dir));
    dir = fdRef(next, true);
  }
  std::vector<int> fds;
  for (const fdRef& g : grown) fds.push_back(g.get());
  return flushFolders(fds);
}

Error removeAt(const root::handle& in, std::string_view path) {
  auto at = in.locate(path);
  if (!at) return at.error();
  if (::unlinkat(at->dir.get(), at->last.c_str(), 0) != 0) {
    if (errno != EISDIR) return lastErrno();
    if (::unlinkat(at->dir.get(), at->last.c_str(), AT_REMOVEDIR) != 0) return lastErrno();
  }
  const int changed = at->dir.get();
  return flushFolders({&changed, 1});
}

Error renameAt(const root::handle& in, std::string_view from, std::string_view to, bool flush) {
  auto a = in.locate(from);
  if (!a) return a.error();
  auto b = in.locate(to);
  if (!b) return b.error();
  if (::renameat(a->dir.get(), a->last.c_str(), b->dir.get(), b->last.c_str()) != 0) return lastErrno();
  if (!flush) return {};
  // A rename is a commit: a power loss must not undo it.
  const int changed[] = {b->dir.get(), a->dir.get()};
  return flushFolders(changed);
}

namespace {

// A folder of the walk as a descriptor, so that each step stays inside the folder
// listed even when a folder above it is renamed meanwhile.
class fdFolder final : public walkFolder {
 public:
  explicit fdFolder(fdRef dir) : dir_(std::move(dir)) {}

  Result<std::vector<std::string>> names() const override {
    std::vector<std::string> out;
    const int listFd = ::dup(dir_.get());
    DIR* d = listFd < 0 ? nullptr : ::fdopendir(listFd);
    if (d == nullptr) {
      const Error err = lastErrno();
      if (listFd >= 0) ::close(listFd);
      return fail(err);
    }
    ::rewinddir(d);
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
      const std::string_view n(e->d_name);
      if (n != "." && n != "..") out.emplace_back(n);
      errno = 0;
    }
    const int readErr = errno;
    ::closedir(d);
    if (readErr != 0) return fail(errnoError(readErr));
    return out;
  }

  std::optional<Result<entryInfo>> describe(const std::string& name, const std::string&) const override {
    struct stat st {};
    if (::fstatat(dir_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return std::nullopt;
      return Result<entryInfo>(fail(lastErrno()));
    }
    return Result<entryInfo>(fromStat(st, name));
  }

  Result<std::unique_ptr<walkFolder>> open(const std::string& name, const std::string&) const override {
    const int sub = ::openat(dir_.get(), name.c_str(), kDirFlags);
    if (sub < 0) return fail(openError(dir_.get(), name.c_str()));
    return std::unique_ptr<walkFolder>(std::make_unique<fdFolder>(fdRef(sub, true)));
  }

 private:
  fdRef dir_;
};

}  // namespace

Result<std::unique_ptr<walkFolder>> walkFolderAt(const root::handle& h, const std::string& path) {
  auto dir = h.openFolder(path);
  if (!dir) return fail(dir.error());
  return std::unique_ptr<walkFolder>(std::make_unique<fdFolder>(std::move(*dir)));
}

bool existsAlready(const Error& err) { return matches(err, errnoError(EEXIST)); }

Error makeFullFoldersOs(std::string_view fullPath, unsigned mode) {
  if (!absolutePath(fullPath) || fullPath.find('\0') != std::string_view::npos) return errnoError(EINVAL);
  const std::string path(fullPath);
  for (std::size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    if (path[pos - 1] == '/') continue;
    const std::string prefix = path.substr(0, pos);
    if (::mkdir(prefix.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return lastErrno();
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return lastErrno();
  if (!S_ISDIR(st.st_mode)) return errnoError(ENOTDIR);
  return {};
}

Result<std::string> programPath() {
  char* resolved = ::realpath("/proc/self/exe", nullptr);
  if (resolved == nullptr) return fail(lastErrno());
  std::string out(resolved);
  std::free(resolved);
  return out;
}

}  // namespace orvane
