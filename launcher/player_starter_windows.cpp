#include <windows.h>

#include <algorithm>
#include <vector>

#include "launcher/player_starter.h"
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
}  // namespace

Result<std::uint32_t> runChild(const std::string& path, std::span<const std::string> arguments,
                               const std::string& folder, bool passStdio) {
  auto app = toWide(path);
  if (!app) return fail(app.error());
  auto line = toWide(windowsCommandLine(path, arguments));
  if (!line) return fail(line.error());
  auto dir = toWide(folder);
  if (!dir) return fail(dir.error());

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
  if (!CreateProcessW(app->c_str(), line->data(), nullptr, nullptr, TRUE,
                      CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, nullptr, dir->c_str(),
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
