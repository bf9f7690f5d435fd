// Stands in for the core launcher: reports what it was started with and ends with a
// chosen status.
//   ORVANE_TEST_REPORT  file to write the report to: "cwd=", "arg=<hex>" per argument,
//                       "stdin=", "env=" lines; on POSIX also "fds=" with the
//                       descriptors it was started with, in ascending order
//   ORVANE_TEST_STATUS  exit status (decimal or 0x hex); 0 when unset; "crash" ends
//                       it with an access violation; on POSIX "signal N" ends it with
//                       signal N instead
//   ORVANE_TEST_HANDLE  (Windows) a handle value of the parent: the report gains
//                       "handle=pipe" when this process has a pipe under it, else
//                       "handle=none"
// It also writes "child-out\n" to standard output and "child-err\n" to standard error.
// On Windows the report also has a "crtarg=<hex>" line per argument as the C runtime
// parsed the command line (the argv a core launcher's main() would get).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/console.h"
#include "platform/text.h"
#include "tests/support/support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#ifdef _WIN32
// The C runtime's own parse of the command line into wide arguments.
extern "C" int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int glob, int* startInfo);
#else
// In a sanitizer build the deliberate crash must still end this process by its signal,
// as the parent's tests of the status expect, not be caught and turned into the
// sanitizer's own exit status.
extern "C" const char* __asan_default_options() { return "handle_segv=0"; }
extern "C" const char* __tsan_default_options() { return "handle_segv=0"; }
#endif

using namespace orvane;

int main(int argc, char** argv) {
  std::string report;
#ifndef _WIN32
  // Before this process opens anything of its own.
  std::string fds;
  const long most = sysconf(_SC_OPEN_MAX);
  for (int fd = 0; fd < (most > 0 && most < 65536 ? most : 65536); ++fd) {
    if (fcntl(fd, F_GETFD) != -1) fds += (fds.empty() ? "" : " ") + std::to_string(fd);
  }
#endif
  const auto args = test::programArguments(argc, argv);
  const std::u8string cwd = std::filesystem::current_path().u8string();
  report += "cwd=" + std::string(cwd.begin(), cwd.end()) + "\n";
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    report += "arg=" + hexLower({reinterpret_cast<const std::uint8_t*>(a.data()), a.size()}) + "\n";
  }
#ifdef _WIN32
  int crtCount = 0;
  wchar_t** crtArgs = nullptr;
  wchar_t** crtEnv = nullptr;
  int startInfo = 0;
  if (__wgetmainargs(&crtCount, &crtArgs, &crtEnv, 0, &startInfo) == 0) {
    for (int i = 1; i < crtCount; ++i) {
      const std::string a = fromWide(crtArgs[i]).value_or("?");
      report += "crtarg=" + hexLower({reinterpret_cast<const std::uint8_t*>(a.data()), a.size()}) + "\n";
    }
  }
#endif
  char byte = 0;
  const std::size_t got = std::fread(&byte, 1, 1, stdin);
  report += std::string("stdin=") + (got == 1 ? "data" : "eof") + "\n";
  report += "env=" + test::getEnv("ORVANE_TEST_INHERITED").value_or("") + "\n";
#ifndef _WIN32
  report += "fds=" + fds + "\n";
#endif
#ifdef _WIN32
  if (const auto value = test::getEnv("ORVANE_TEST_HANDLE")) {
    const auto h = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::stoull(*value)));
    DWORD flags = 0;
    const bool pipe = GetHandleInformation(h, &flags) && GetFileType(h) == FILE_TYPE_PIPE;
    report += std::string("handle=") + (pipe ? "pipe" : "none") + "\n";
  }
#endif
  if (const auto path = test::getEnv("ORVANE_TEST_REPORT")) test::writeFile(*path, report);

  (void)writeStdout("child-out\n");
  (void)writeStderr("child-err\n");

  const auto status = test::getEnv("ORVANE_TEST_STATUS");
  if (status == "crash") {
#ifdef _WIN32
    // No error box and no debugger: the process ends with the exception's code.
    SetErrorMode(SEM_NOGPFAULTERRORBOX | SEM_FAILCRITICALERRORS);
#endif
    *static_cast<volatile int*>(nullptr) = 1;
  }
#ifndef _WIN32
  if (status && status->starts_with("signal ")) {
    std::signal(std::stoi(status->substr(7)), SIG_DFL);
    std::raise(std::stoi(status->substr(7)));
  }
#endif
  const unsigned long code = status ? std::stoul(*status, nullptr, 0) : 0;
#ifdef _WIN32
  ExitProcess(static_cast<UINT>(code));
#else
  return static_cast<int>(code);
#endif
}
