#include <windows.h>

#include <algorithm>
#include <filesystem>

#include "platform/text.h"
#include "tests/support/fs.h"

namespace orvane::test {

namespace {

bool exists(const std::wstring& path) {
  // The link itself, whether or not its target can be reached.
  WIN32_FIND_DATAW fd{};
  HANDLE h = FindFirstFileW(path.c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return false;
  FindClose(h);
  return true;
}

// Wine starts Unix programs through CreateProcessW, and its CreateSymbolicLinkW makes
// nothing: there a link is made by the Unix `ln`.
bool underWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Wine's own mapping of a Windows path to the Unix one (kernel32's
// wine_get_unix_file_name, which also takes a path whose last element is missing).
std::optional<std::wstring> unixPath(const std::wstring& path) {
  using mapFn = char*(__cdecl*)(const wchar_t*);
  const auto map = reinterpret_cast<mapFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (map == nullptr) return std::nullopt;
  char* unix = map(path.c_str());
  if (unix == nullptr) return std::nullopt;
  auto wide = toWide(unix);
  HeapFree(GetProcessHeap(), 0, unix);
  if (!wide) return std::nullopt;
  return *wide;
}

// Runs a Unix program with `args` and waits until `done` holds. Wine's handle of a
// Unix program neither waits for it nor carries its exit status, so the result is
// looked for instead.
template <class Done>
bool runUnix(const std::wstring& program, const std::wstring& args, const Done& done) {
  std::wstring cmd = args;
  // Its streams go nowhere, so that it cannot write into the test's own output.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = si.hStdOutput = si.hStdError = nul;
  PROCESS_INFORMATION pi{};
  const BOOL started = CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!started) return false;
  // The handles Wine gives back for a Unix program are not its own to close: closing
  // them closed whatever handle of ours had been given the same value since (a socket
  // of the feed server's control line, seen as WSAENOTSOCK). They are left open.
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    Sleep(10);
  }
  return false;
}

std::wstring quote(const std::wstring& s) { return L"\"" + s + L"\""; }

bool unixLink(const std::wstring& target, const std::wstring& link) {
  const auto t = unixPath(target);
  const auto l = unixPath(link);
  if (!t || !l || !exists(L"Z:\\bin\\ln")) return false;
  return runUnix(L"Z:\\bin\\ln", L"ln -s " + quote(*t) + L" " + quote(*l), [&] { return exists(link); });
}

}  // namespace

madeEntry::~madeEntry() {
  if (path_.empty()) return;
  auto wide = toWide(path_);
  if (!wide) return;
  std::replace(wide->begin(), wide->end(), L'/', L'\\');
  if (underWine()) {
    if (const auto u = unixPath(*wide)) {
      runUnix(L"Z:\\bin\\rm", L"rm -f " + quote(*u), [&] { return !exists(*wide); });
    }
    return;
  }
  if (!RemoveDirectoryW(wide->c_str())) DeleteFileW(wide->c_str());
}

std::optional<madeEntry> makeLink(const std::string& target, const std::string& link, bool folder) {
  auto t = toWide(target);
  auto l = toWide(link);
  if (!t || !l) return std::nullopt;
  std::replace(t->begin(), t->end(), L'/', L'\\');
  std::replace(l->begin(), l->end(), L'/', L'\\');
  const DWORD flags = folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
  // 0x2: SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE, honoured in developer mode.
  if ((CreateSymbolicLinkW(l->c_str(), t->c_str(), flags | 0x2) || CreateSymbolicLinkW(l->c_str(), t->c_str(), flags)) &&
      exists(*l)) {
    return madeEntry(link);
  }
  if (underWine() && unixLink(*t, *l)) return madeEntry(link);
  return std::nullopt;
}

// Windows has no named pipes in its file system; Wine shows a Unix one.
std::optional<madeEntry> makePipe(const std::string& path) {
  auto wide = toWide(path);
  if (!wide || !underWine()) return std::nullopt;
  std::replace(wide->begin(), wide->end(), L'/', L'\\');
  const auto u = unixPath(*wide);
  if (!u || !exists(L"Z:\\usr\\bin\\mkfifo")) return std::nullopt;
  if (!runUnix(L"Z:\\usr\\bin\\mkfifo", L"mkfifo " + quote(*u), [&] { return exists(*wide); })) return std::nullopt;
  return madeEntry(path);
}

bool moveEntry(const std::string& from, const std::string& to) {
  auto f = toWide(from);
  auto t = toWide(to);
  if (!f || !t) return false;
  std::replace(f->begin(), f->end(), L'/', L'\\');
  std::replace(t->begin(), t->end(), L'/', L'\\');
  if (underWine()) {
    const auto uf = unixPath(*f);
    const auto ut = unixPath(*t);
    if (!uf || !ut || !exists(L"Z:\\bin\\mv")) return false;
    return runUnix(L"Z:\\bin\\mv", L"mv " + quote(*uf) + L" " + quote(*ut), [&] { return exists(*t) && !exists(*f); });
  }
  return MoveFileExW(f->c_str(), t->c_str(), 0) != 0;
}

struct renameBlock::state {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~state() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
renameBlock::renameBlock(std::unique_ptr<state> s) : s_(std::move(s)) {}
renameBlock::renameBlock(renameBlock&&) noexcept = default;
renameBlock::~renameBlock() = default;

std::optional<renameBlock> blockRename(const std::string& folder) {
  auto w = toWide(folder);
  if (!w) return std::nullopt;
  std::replace(w->begin(), w->end(), L'/', L'\\');
  // Listing and reading stay open to others; a rename asks for deletion, which is not shared.
  auto s = std::make_unique<renameBlock::state>();
  s->h = CreateFileW(w->c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (s->h == INVALID_HANDLE_VALUE) return std::nullopt;
  return renameBlock(std::move(s));
}

void makeDirs(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(toWide(path).value()));
}

}  // namespace orvane::test
