#include "launcher/player_starter.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/path.h"
#include "platform/text.h"

namespace orvane {

namespace {
struct ownedHandle {
  HANDLE h = nullptr;
  ownedHandle() = default;
  explicit ownedHandle(HANDLE v) : h(v == INVALID_HANDLE_VALUE ? nullptr : v) {}
  ~ownedHandle() {
    if (h != nullptr) CloseHandle(h);
  }
  ownedHandle(const ownedHandle&) = delete;
  ownedHandle& operator=(const ownedHandle&) = delete;
};

// An inheritable copy of one of our standard handles, or none when we have none.
HANDLE inheritableCopy(DWORD which) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

// CreateProcessW takes the program and the working folder within MAX_PATH (the folder
// with room for the separator it adds) unless the system lifts that limit. A longer one
// is given in its short form where the volume keeps short names; otherwise as it is,
// and a refusal is errLaunch: the core launcher never starts from another folder.
std::wstring withinMaxPath(const std::wstring& path, std::size_t most) {
  const bool drive = path.size() >= 3 && path[1] == L':' && path[2] == L'\\';
  if (path.size() < most || !drive) return path;
  const std::wstring extended = LR"(\\?\)" + path;
  std::wstring shorter(extended.size() + 1, L'\0');
  const DWORD n = GetShortPathNameW(extended.c_str(), shorter.data(), static_cast<DWORD>(shorter.size()));
  if (n == 0 || n >= shorter.size()) return path;
  shorter.resize(n);
  if (shorter.starts_with(LR"(\\?\)")) shorter.erase(0, 4);
  return shorter.size() < most ? shorter : path;
}
}  // namespace

Result<std::uint32_t> runChild(const std::string& path, std::span<const std::string> arguments,
                               const std::string& folder, bool passStdio) {
  auto app = toWide(path);
  if (!app) return fail(app.error());
  auto line = toWide(windowsCommandLine(path, arguments));
  if (!line) return fail(line.error());
  auto dir = toWide(folder);
  if (!dir) return fail(dir.error());
  const std::wstring program = withinMaxPath(*app, MAX_PATH);
  const std::wstring workingFolder = withinMaxPath(*dir, MAX_PATH - 1);

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  ownedHandle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &inherit, OPEN_EXISTING, 0, nullptr));
  if (nul.h == nullptr) return fail(win32Error(GetLastError()));
  ownedHandle out(passStdio ? inheritableCopy(STD_OUTPUT_HANDLE) : nullptr);
  ownedHandle err(passStdio ? inheritableCopy(STD_ERROR_HANDLE) : nullptr);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nul.h;
  si.StartupInfo.hStdOutput = out.h != nullptr ? out.h : nul.h;
  si.StartupInfo.hStdError = err.h != nullptr ? err.h : nul.h;

  // The child inherits its three standard handles and nothing else: any other
  // inheritable handle of this process (its own streams among them) would stay open in
  // the child, holding a script's pipe open as long as the game runs.
  std::vector<HANDLE> passed;
  for (HANDLE h : {si.StartupInfo.hStdInput, si.StartupInfo.hStdOutput, si.StartupInfo.hStdError}) {
    if (std::find(passed.begin(), passed.end(), h) == passed.end()) passed.push_back(h);
  }
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  si.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(si.lpAttributeList, 1, 0, &size)) return fail(win32Error(GetLastError()));
  struct attributeList {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~attributeList() { DeleteProcThreadAttributeList(list); }
  } listed{si.lpAttributeList};
  if (!UpdateProcThreadAttribute(si.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, passed.data(),
                                 passed.size() * sizeof(HANDLE), nullptr, nullptr)) {
    return fail(win32Error(GetLastError()));
  }

  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), line->data(), nullptr, nullptr, TRUE,
                      CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, nullptr, workingFolder.c_str(),
                      &si.StartupInfo, &pi)) {
    return fail(win32Error(GetLastError()));
  }
  ownedHandle process(pi.hProcess);
  ownedHandle thread(pi.hThread);

  if (WaitForSingleObject(process.h, INFINITE) != WAIT_OBJECT_0) return fail(win32Error(GetLastError()));
  DWORD code = 0;
  if (!GetExitCodeProcess(process.h, &code)) return fail(win32Error(GetLastError()));
  return static_cast<std::uint32_t>(code);
}

void exitNow(std::uint32_t status) { ExitProcess(status); }

}  // namespace orvane
