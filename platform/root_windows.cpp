// The confined root on Windows: the root's full path in its "\\?\" form, a handle that
// keeps the folder open, and names that Win32 would silently rewrite refused up front.
// Links are told by their reparse attribute and, where a layer below hides that, by the
// system's name for the object opened being another than the one asked for. Whatever
// changes the disk (making a folder or file, removing, renaming) goes from the root's
// own handle one folder at a time, each opened relative to the one before and checked,
// so that a link put in the place of the root or of a folder on the way never leads a
// change outside the root.
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/root.h"
#include "platform/root_os.h"
#include "platform/text.h"
#include "platform/writeback.h"

namespace orvane {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Error lastError() { return win32Error(GetLastError()); }

class winHandle {
 public:
  winHandle() = default;
  explicit winHandle(HANDLE h) : h_(h) {}
  winHandle(winHandle&& o) noexcept : h_(o.h_) { o.h_ = INVALID_HANDLE_VALUE; }
  winHandle& operator=(winHandle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = o.h_;
      o.h_ = INVALID_HANDLE_VALUE;
    }
    return *this;
  }
  ~winHandle() { reset(); }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }
  void reset() {
    if (valid()) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

// The "\\?\" form of a full path, so that long paths work and nothing is rewritten.
std::wstring extended(std::wstring full) {
  std::replace(full.begin(), full.end(), L'/', L'\\');
  if (full.starts_with(LR"(\\?\)")) return full;
  if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
  return LR"(\\?\)" + full;
}

// The name of the object open as `h` as the system knows it, its volume included: a link
// that a layer below followed silently shows here as another name. Asked of the object
// itself with a buffer that grows, since the final-path call stops under Wine once a
// path nears 270 characters, far below what Windows allows.
Result<std::wstring> objectName(HANDLE h) {
  std::vector<char> buf(1024);
  while (true) {
    ULONG need = 0;
    const NTSTATUS status =
        NtQueryObject(h, ObjectNameInformation, buf.data(), static_cast<ULONG>(buf.size()), &need);
    if (NT_SUCCESS(status)) {
      const auto* info = reinterpret_cast<const OBJECT_NAME_INFORMATION*>(buf.data());
      return std::wstring(info->Name.Buffer, info->Name.Length / sizeof(wchar_t));
    }
    // A name is at most 32,767 characters: past that the answer cannot grow.
    constexpr std::size_t kLongest = sizeof(OBJECT_NAME_INFORMATION) + 65536;
    const bool more = status == static_cast<NTSTATUS>(0xC0000004) /* info length mismatch */ ||
                      status == static_cast<NTSTATUS>(0x80000005) /* buffer overflow */ ||
                      status == static_cast<NTSTATUS>(0xC0000023) /* buffer too small */;
    if (!more || buf.size() >= kLongest) return fail(win32Error(RtlNtStatusToDosError(status)));
    buf.resize(std::min(kLongest, std::max<std::size_t>(need, buf.size() * 2)));
  }
}

bool sameText(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

std::string lastElement(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// `name` (one element) opened or created relative to the open folder `dir`.
Result<winHandle> openAt(HANDLE dir, const std::wstring& name, ACCESS_MASK access, ULONG share, ULONG disposition,
                         ULONG options) {
  UNICODE_STRING u{};
  u.Buffer = const_cast<PWSTR>(name.c_str());
  u.Length = u.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &u, OBJ_CASE_INSENSITIVE, dir, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE h = nullptr;
  const NTSTATUS status = NtCreateFile(&h, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                                       share, disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (!NT_SUCCESS(status)) return fail(win32Error(RtlNtStatusToDosError(status)));
  return winHandle(h);
}

// Whether the object open as `h` is `name` directly inside the folder named `folder`,
// and no link: under Wine a link is followed silently and shows only as another name.
Result<bool> entryOf(HANDLE h, const std::wstring& folder, const std::wstring& name) {
  BY_HANDLE_FILE_INFORMATION bi{};
  if (!GetFileInformationByHandle(h, &bi)) return fail(lastError());
  if (bi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return false;
  auto got = objectName(h);
  if (!got) return fail(got.error());
  return sameText(*got, folder + (folder.ends_with(L'\\') ? L"" : L"\\") + name);
}

constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

// Each element of `path` below the open folder `from`, as a UTF-16 name.
Result<std::vector<std::wstring>> wideElements(std::string_view path) {
  std::vector<std::wstring> out;
  if (path == ".") return out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('/', start);
    auto w = toWide(path.substr(start, end == std::string_view::npos ? end : end - start));
    if (!w) return fail(errOutsideRoot);
    out.push_back(std::move(*w));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

// The folder `name` inside the open folder `dir` (named `dirFinal`), opened; made
// first when `make` and it is missing. A link or a non-folder in its place is refused.
Result<winHandle> folderAt(HANDLE dir, const std::wstring& dirFinal, const std::wstring& name, bool make) {
  auto h = openAt(dir, name, kFolderAccess, kShareAll, make ? FILE_OPEN_IF : FILE_OPEN,
                  FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT);
  if (!h) return h;
  auto same = entryOf(h->get(), dirFinal, name);
  if (!same) return fail(same.error());
  if (!*same) return fail(errOutsideRoot);
  return h;
}

}  // namespace

struct root::handle {
  std::wstring full;      // "\\?\" form of the root's folder
  std::wstring final;     // the folder's object name, as the system resolves it
  winHandle dir;

  Result<std::wstring> at(std::string_view path) const {
    if (!rootPath(path)) return fail(errOutsideRoot);
    if (path == ".") return full;
    auto rel = toWide(path);
    if (!rel) return fail(errOutsideRoot);
    std::replace(rel->begin(), rel->end(), L'/', L'\\');
    return full + (full.ends_with(L'\\') ? L"" : L"\\") + *rel;
  }

  // Every folder before the last element must be a real folder, no link.
  Error checkWay(std::string_view path) const {
    if (path == ".") return {};
    std::size_t pos = 0;
    while ((pos = path.find('/', pos)) != std::string_view::npos) {
      auto p = at(path.substr(0, pos));
      if (!p) return p.error();
      const DWORD attr = GetFileAttributesW(p->c_str());
      if (attr == INVALID_FILE_ATTRIBUTES) return lastError();
      if (attr & FILE_ATTRIBUTE_REPARSE_POINT) return errOutsideRoot;
      if (!(attr & FILE_ATTRIBUTE_DIRECTORY)) return win32Error(ERROR_DIRECTORY);
      ++pos;
    }
    return {};
  }

  Result<std::wstring> checked(std::string_view path) const {
    auto p = at(path);
    if (!p) return p;
    if (Error err = checkWay(path)) return fail(err);
    return p;
  }

  // True when the handle's object is the one `path` names below this root: a link
  // that the layer below follows silently shows here as another name.
  Result<bool> itself(HANDLE h, std::string_view path) const {
    auto got = objectName(h);
    if (!got) return fail(got.error());
    std::wstring want = final;
    if (path != ".") {
      auto rel = toWide(path);
      if (!rel) return fail(errOutsideRoot);
      std::replace(rel->begin(), rel->end(), L'/', L'\\');
      if (!want.ends_with(L'\\')) want += L'\\';
      want += *rel;
    }
    return sameText(*got, want);
  }

  // The open folder that holds the last element of `path` (the root's own handle for
  // a path of one element), reached from the root's handle one checked folder at a time.
  struct place {
    winHandle owned;  // empty when the folder is the root itself
    HANDLE dir = nullptr;
    std::wstring final;  // the folder's object name
    std::wstring last;   // the last element
  };
  Result<place> locate(std::string_view path) const {
    if (!rootPath(path) || path == ".") return fail(errOutsideRoot);
    auto parts = wideElements(path);
    if (!parts) return fail(parts.error());
    place p;
    p.dir = dir.get();
    auto fin = objectName(p.dir);
    if (!fin) return fail(fin.error());
    p.final = std::move(*fin);
    for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
      auto next = folderAt(p.dir, p.final, (*parts)[i], false);
      if (!next) return fail(next.error());
      if (!p.final.ends_with(L'\\')) p.final += L'\\';
      p.final += (*parts)[i];
      p.owned = std::move(*next);
      p.dir = p.owned.get();
    }
    p.last = std::move(parts->back());
    return p;
  }

  // The entry at `path` itself, opened for `access` without following a link at its end
  // and refused (errOutsideRoot) when a layer below followed one all the same.
  Result<winHandle> entryAt(const place& at, ACCESS_MASK access, ULONG options) const {
    auto h = openAt(at.dir, at.last, access | FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN,
                    options | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT);
    if (!h) return h;
    auto got = objectName(h->get());
    if (!got) return fail(got.error());
    if (!sameText(*got, at.final + (at.final.ends_with(L'\\') ? L"" : L"\\") + at.last)) return fail(errOutsideRoot);
    return h;
  }

  Result<entryInfo> describeAt(std::string_view path, const std::wstring& wide) const {
    // No access asked: attributes can still be read, and a pipe is not opened for data
    // (which would wait for a writer).
    winHandle h(CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid()) return fail(lastError());
    BY_HANDLE_FILE_INFORMATION bi{};
    if (!GetFileInformationByHandle(h.get(), &bi)) {
      // Pipes and devices have no file information.
      bi = {};
    }
    entryInfo e;
    e.name = path == "." ? std::string(".") : lastElement(path);
    e.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(bi.nFileSizeHigh) << 32) | bi.nFileSizeLow);
    e.folder = (bi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const DWORD kind = GetFileType(h.get());
    if (bi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      e.type = entryType::link;
    } else if (kind == FILE_TYPE_PIPE) {
      e.type = entryType::pipe;
    } else if (kind == FILE_TYPE_CHAR) {
      e.type = entryType::charDevice;
    } else if (kind != FILE_TYPE_DISK || (bi.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)) {
      e.type = entryType::irregular;
    } else if (e.folder) {
      e.type = entryType::folder;
    } else {
      e.type = entryType::regular;
    }
    if (e.type == entryType::regular || e.type == entryType::folder) {
      auto same = itself(h.get(), path);
      if (!same) return fail(same.error());
      if (!*same) e.type = entryType::link;
    }
    if (e.type == entryType::link) e.folder = false;
    return e;
  }
};

struct file::handle {
  winHandle h;
  // Under Wine a flush is fsync, and Linux starts no write-back of its own before it:
  // flushing as the writing goes, from a thread of its own, leaves the final flush little
  // to wait for (the POSIX root hints write-back the same way). Destroyed before the
  // handle is closed.
  std::optional<backgroundFlush> behind;
};

void root::handleEnd::operator()(handle* h) const noexcept { delete h; }
void file::handleEnd::operator()(handle* h) const noexcept { delete h; }

Error notOpen() { return win32Error(ERROR_INVALID_HANDLE); }

Result<std::size_t> file::read(std::span<char> buf) {
  if (!h_) return fail(win32Error(ERROR_INVALID_HANDLE));
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buf.size(), 1u << 30));
  if (!ReadFile(h_->h.get(), buf.data(), want, &got, nullptr)) return fail(lastError());
  return static_cast<std::size_t>(got);
}

Result<std::size_t> file::readAt(std::span<char> buf, std::int64_t offset) {
  if (!h_) return fail(win32Error(ERROR_INVALID_HANDLE));
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xffffffffu);
  ov.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buf.size(), 1u << 30));
  if (!ReadFile(h_->h.get(), buf.data(), want, &got, &ov)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    return fail(lastError());
  }
  return static_cast<std::size_t>(got);
}

Error file::write(std::span<const char> data) {
  if (!h_) return win32Error(ERROR_INVALID_HANDLE);
  while (!data.empty()) {
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    if (!WriteFile(h_->h.get(), data.data(), want, &put, nullptr)) return lastError();
    data = data.subspan(put);
    if (!h_->behind) h_->behind.emplace([h = h_->h.get()] { (void)FlushFileBuffers(h); });
    h_->behind->wrote(put);
  }
  return {};
}

Result<entryInfo> file::describe() const {
  if (!h_) return fail(win32Error(ERROR_INVALID_HANDLE));
  BY_HANDLE_FILE_INFORMATION bi{};
  if (!GetFileInformationByHandle(h_->h.get(), &bi)) return fail(lastError());
  entryInfo e;
  e.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(bi.nFileSizeHigh) << 32) | bi.nFileSizeLow);
  e.folder = (bi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  e.type = (bi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? entryType::link
           : e.folder                                           ? entryType::folder
                                                                : entryType::regular;
  return e;
}

Error file::flush() {
  if (!h_) return win32Error(ERROR_INVALID_HANDLE);
  if (h_->behind) h_->behind->stop();
  if (!FlushFileBuffers(h_->h.get())) return lastError();
  return {};
}

Error closeFile(file::handlePtr fh) {
  HANDLE h = fh->h.release();
  fh.reset();
  if (!CloseHandle(h)) return lastError();
  return {};
}

namespace {
Result<root::handle*> openFolderHandle(root::handle& h, const std::wstring& extendedPath) {
  h.full = extendedPath;
  // Listing and traversing: the folders on the way to a change are opened relative to it.
  h.dir = winHandle(CreateFileW(extendedPath.c_str(), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.dir.valid()) return fail(lastError());
  BY_HANDLE_FILE_INFORMATION bi{};
  if (!GetFileInformationByHandle(h.dir.get(), &bi)) return fail(lastError());
  if (!(bi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return fail(win32Error(ERROR_DIRECTORY));
  auto fin = objectName(h.dir.get());
  if (!fin) return fail(fin.error());
  h.final = *fin;
  return &h;
}
}  // namespace

Result<root::handlePtr> openRootHandle(std::string_view fullPath) {
  if (!absolutePath(fullPath)) return fail(errOutsideRoot);
  auto wide = toWide(fullPath);
  if (!wide) return fail(wide.error());
  // The root's own path is the caller's: let Win32 settle "." and ".." in it once.
  std::wstring canonical(32768, L'\0');
  const DWORD n = GetFullPathNameW(extended(*wide).c_str(), static_cast<DWORD>(canonical.size()), canonical.data(),
                                   nullptr);
  if (n == 0 || n >= canonical.size()) return fail(lastError());
  canonical.resize(n);
  // A trailing separator (but that of a drive's own folder) would make "\\?\" paths
  // with an empty element.
  while (canonical.ends_with(L'\\') && !canonical.ends_with(L":\\")) canonical.pop_back();
  auto h = std::make_unique<root::handle>();
  if (auto r = openFolderHandle(*h, canonical); !r) return fail(r.error());
  return h;
}

Result<root::handlePtr> openRootHandle(const root::handle& from, std::string_view path) {
  auto wide = from.at(path);
  if (!wide) return fail(wide.error());
  // The folder is opened from this root's handle like any change, so that the new
  // root holds a folder of this one even when a link has taken a place on the way.
  winHandle dir;
  if (path == ".") {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), from.dir.get(), GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
      return fail(lastError());
    }
    dir = winHandle(copy);
  } else {
    auto at = from.locate(path);
    if (!at) return fail(at.error());
    auto opened = folderAt(at->dir, at->final, at->last, false);
    if (!opened) return fail(opened.error());
    dir = std::move(*opened);
  }
  auto fin = objectName(dir.get());
  if (!fin) return fail(fin.error());
  auto h = std::make_unique<root::handle>();
  h->full = std::move(*wide);
  h->final = std::move(*fin);
  h->dir = std::move(dir);
  return h;
}

Result<entryInfo> describeAt(const root::handle& in, std::string_view path) {
  auto wide = in.checked(path);
  if (!wide) return fail(wide.error());
  return in.describeAt(path, *wide);
}

Result<std::unique_ptr<file>> openReadAt(const root::handle& in, std::string_view path) {
  auto wide = in.checked(path);
  if (!wide) return fail(wide.error());
  {
    // Opening a pipe for reading waits for a writer (Wine shows Unix ones); opening for
    // attributes alone does not, and tells what the name is.
    winHandle probe(CreateFileW(wide->c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!probe.valid()) return fail(lastError());
    if (GetFileType(probe.get()) != FILE_TYPE_DISK) return fail(win32Error(ERROR_BAD_FILE_TYPE));
  }
  winHandle h(CreateFileW(wide->c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!h.valid()) return fail(lastError());
  BY_HANDLE_FILE_INFORMATION bi{};
  if (GetFileInformationByHandle(h.get(), &bi) && (bi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return fail(errOutsideRoot);
  }
  if (GetFileType(h.get()) == FILE_TYPE_DISK) {
    auto same = in.itself(h.get(), path);
    if (!same) return fail(same.error());
    if (!*same) return fail(errOutsideRoot);
  }
  auto fh = std::make_unique<file::handle>();
  fh->h = std::move(h);
  return std::make_unique<file>(std::move(fh));
}

Result<std::unique_ptr<file>> createExclusiveAt(const root::handle& in, std::string_view path, unsigned) {
  auto at = in.locate(path);
  if (!at) return fail(at.error());
  // Permission bits have no Win32 counterpart here; the folder's inherited ACL applies.
  auto h = openAt(at->dir, at->last, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, FILE_CREATE,
                  FILE_NON_DIRECTORY_FILE);
  if (!h) return fail(h.error());
  auto fh = std::make_unique<file::handle>();
  fh->h = std::move(*h);
  return std::make_unique<file>(std::move(fh));
}

Error makeFolderAt(const root::handle& in, std::string_view path, unsigned) {
  auto at = in.locate(path);
  if (!at) return at.error();
  auto h = openAt(at->dir, at->last, kFolderAccess, kShareAll, FILE_CREATE, FILE_DIRECTORY_FILE);
  return h ? Error() : h.error();
}

Error makeFoldersAt(const root::handle& in, std::string_view path, unsigned) {
  if (!rootPath(path)) return errOutsideRoot;
  auto parts = wideElements(path);
  if (!parts) return parts.error();
  auto fin = objectName(in.dir.get());
  if (!fin) return fin.error();
  std::wstring final = std::move(*fin);
  winHandle owned;
  HANDLE dir = in.dir.get();
  for (const std::wstring& part : *parts) {
    auto next = folderAt(dir, final, part, true);
    if (!next) return next.error();
    if (!final.ends_with(L'\\')) final += L'\\';
    final += part;
    owned = std::move(*next);
    dir = owned.get();
  }
  return {};
}

Error removeAt(const root::handle& in, std::string_view path) {
  auto at = in.locate(path);
  if (!at) return at.error();
  auto h = in.entryAt(*at, DELETE, 0);
  if (!h) return h.error();
  FILE_DISPOSITION_INFO gone{TRUE};
  if (!SetFileInformationByHandle(h->get(), FileDispositionInfo, &gone, sizeof gone)) return lastError();
  return {};
}

// Written through whether or not a flush is asked for: nothing is left for later.
Error renameAt(const root::handle& in, std::string_view from, std::string_view to, bool) {
  auto a = in.locate(from);
  if (!a) return a.error();
  auto b = in.locate(to);
  if (!b) return b.error();
  // Written through: the move is done once the call returns (what MoveFileExW's
  // write-through flag asks for; it names paths, and so would act through a link that
  // took the place of the root).
  auto h = in.entryAt(*a, DELETE, FILE_WRITE_THROUGH);
  if (!h) return h.error();
  const std::size_t bytes = b->last.size() * sizeof(wchar_t);
  std::vector<char> storage(sizeof(FILE_RENAME_INFORMATION) + bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(storage.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = b->dir;
  info->FileNameLength = static_cast<ULONG>(bytes);
  std::copy(b->last.begin(), b->last.end(), info->FileName);
  IO_STATUS_BLOCK io{};
  const NTSTATUS status = NtSetInformationFile(h->get(), &io, info, static_cast<ULONG>(storage.size()),
                                               FileRenameInformation);
  if (!NT_SUCCESS(status)) return win32Error(RtlNtStatusToDosError(status));
  return {};
}

namespace {

// A folder of the walk as its path: each step opens from the root's handle, element
// by element, so that a folder swapped for a link meanwhile reaches nothing outside.
class pathFolder final : public walkFolder {
 public:
  pathFolder(const root::handle& h, std::string path) : h_(h), path_(std::move(path)) {}

  Result<std::vector<std::string>> names() const override {
    auto wide = h_.at(path_);
    if (!wide) return fail(wide.error());
    std::vector<std::string> out;
    WIN32_FIND_DATAW fd{};
    const std::wstring pattern = *wide + L"\\*";
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return fail(lastError());
    Error listErr;
    do {
      const std::wstring_view n(fd.cFileName);
      if (n == L"." || n == L"..") continue;
      auto u = fromWide(n);
      if (!u) {
        listErr = u.error();
        break;
      }
      out.push_back(std::move(*u));
    } while (FindNextFileW(find, &fd));
    if (!listErr && GetLastError() != ERROR_NO_MORE_FILES) listErr = lastError();
    FindClose(find);
    if (listErr) return fail(listErr);
    return out;
  }

  std::optional<Result<entryInfo>> describe(const std::string& name, const std::string& path) const override {
    // A name Win32 would read as another cannot be judged by its own path.
    if (!rootPath(name)) {
      entryInfo odd;
      odd.name = name;
      odd.type = entryType::irregular;
      return Result<entryInfo>(odd);
    }
    auto cw = h_.at(path);
    if (!cw) return Result<entryInfo>(fail(cw.error()));
    Result<entryInfo> info = h_.describeAt(path, *cw);
    if (!info && notExist(info.error())) return std::nullopt;
    return info;
  }

  Result<std::unique_ptr<walkFolder>> open(const std::string&, const std::string& path) const override {
    return std::unique_ptr<walkFolder>(std::make_unique<pathFolder>(h_, path));
  }

 private:
  const root::handle& h_;
  std::string path_;
};

}  // namespace

Result<std::unique_ptr<walkFolder>> walkFolderAt(const root::handle& h, const std::string& path) {
  return std::unique_ptr<walkFolder>(std::make_unique<pathFolder>(h, path));
}

bool existsAlready(const Error& err) {
  return matches(err, win32Error(ERROR_ALREADY_EXISTS)) || matches(err, win32Error(ERROR_FILE_EXISTS));
}

Error makeFullFoldersOs(std::string_view fullPath, unsigned) {
  if (!absolutePath(fullPath)) return win32Error(ERROR_BAD_PATHNAME);
  auto wide = toWide(fullPath);
  if (!wide) return wide.error();
  std::wstring path = *wide;
  std::replace(path.begin(), path.end(), L'/', L'\\');
  while (path.size() > 3 && path.back() == L'\\') path.pop_back();
  // Skip the volume part: "C:\" or "\\server\share\".
  std::size_t start = 3;
  if (path.starts_with(LR"(\\)")) {
    const std::size_t server = path.find(L'\\', 2);
    const std::size_t share = server == std::wstring::npos ? server : path.find(L'\\', server + 1);
    if (share == std::wstring::npos) return {};
    start = share + 1;
  }
  for (std::size_t pos = start; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != L'\\') continue;
    const std::wstring prefix = path.substr(0, pos);
    if (!CreateDirectoryW(extended(prefix).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      return lastError();
    }
  }
  const DWORD attr = GetFileAttributesW(extended(path).c_str());
  if (attr == INVALID_FILE_ATTRIBUTES) return lastError();
  if (!(attr & FILE_ATTRIBUTE_DIRECTORY)) return win32Error(ERROR_DIRECTORY);
  return {};
}

Result<std::string> programPath() {
  std::wstring buf(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  if (n == 0 || n >= buf.size()) return fail(lastError());
  buf.resize(n);
  winHandle h(CreateFileW(buf.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return fail(lastError());
  // The program's own path is wanted in its Win32 spelling, which only this call gives.
  std::wstring path(32768, L'\0');
  const DWORD got = GetFinalPathNameByHandleW(h.get(), path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
  if (got == 0 || got >= path.size()) return fail(lastError());
  path.resize(got);
  if (path.starts_with(LR"(\\?\UNC\)")) {
    path = LR"(\\)" + path.substr(8);
  } else if (path.starts_with(LR"(\\?\)")) {
    path = path.substr(4);
  }
  return fromWide(path);
}

}  // namespace orvane
