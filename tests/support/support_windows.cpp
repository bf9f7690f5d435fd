/*
 * Gives the tests the Windows side of their process helpers, calling the wide-character API and
 * converting to and from UTF-8 at its edge. runProgram opens the child's three streams as
 * inheritable handles, starts the child with them, closes the parent's copies and waits for the
 * end. The child is started without an environment block of its own, so it inherits what setEnv
 * has put into ours.
 */
#include <windows.h>
#include <shellapi.h>

#include "platform/path.h"
#include "platform/text.h"
#include "tests/support/support.h"

namespace orvane::test {

std::string programFolder() {
  std::wstring buf(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  buf.resize(n);
  std::string path = fromWide(buf).value_or(".");
  return path.substr(0, path.find_last_of("\\/"));
}

// The narrow argv is ignored because its encoding need not be UTF-8 and can lose characters; the
// wide command line is split anew.
std::vector<std::string> programArguments(int, char**) {
  int n = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(fromWide(wide[i]).value_or("?"));
  // The array and its strings are one allocation, so a single LocalFree releases them all.
  LocalFree(wide);
  return out;
}

std::optional<std::string> getEnv(const std::string& name) {
  const std::wstring wname = toWide(name).value();
  const DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  // The size asked for counts the terminating zero, the second call's result does not: "abc" gives
  // n = 4 and got = 3. An empty value still gives n = 1, so it stays distinct from an unset one.
  if (n == 0) return std::nullopt;
  std::wstring buf(n, L'\0');
  const DWORD got = GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
  buf.resize(got);
  return fromWide(buf).value_or("");
}

void setEnv(const std::string& name, const std::optional<std::string>& value) {
  const std::wstring wname = toWide(name).value();
  if (value) {
    SetEnvironmentVariableW(wname.c_str(), toWide(*value).value().c_str());
  } else {
    SetEnvironmentVariableW(wname.c_str(), nullptr);
  }
}

Result<std::uint32_t> runProgram(const std::string& path, const std::vector<std::string>& args,
                                 const spawnOptions& options) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  auto open = [&](const std::string& file, bool write) -> HANDLE {
    const std::wstring name = file.empty() ? L"NUL" : toWide(file).value();
    return CreateFileW(name.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, write && !file.empty() ? CREATE_ALWAYS : OPEN_EXISTING, 0, nullptr);
  };
  HANDLE in = open(options.stdinPath, false);
  HANDLE out = open(options.stdoutPath, true);
  HANDLE err = open(options.stderrPath, true);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  std::wstring line = toWide(windowsCommandLine(path, args)).value();
  const std::wstring app = toWide(path).value();
  const std::wstring dir = options.folder.empty() ? std::wstring() : toWide(options.folder).value();
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line it is given, which is why line is a mutable
  // string of our own.
  const BOOL ok = CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                 dir.empty() ? nullptr : dir.c_str(), &si, &pi);
  // Saved at once, since CloseHandle below may replace the thread's last error.
  const DWORD startError = GetLastError();
  for (HANDLE h : {in, out, err}) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  if (!ok) return fail(win32Error(startError));
  CloseHandle(pi.hThread);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  return static_cast<std::uint32_t>(code);
}

}  // namespace orvane::test
