/*
 * Runs a helper through CreateProcessW with two anonymous pipes as its standard input and output.
 * start() decides by inheritance which handles the child gets, then closes this process's copies
 * of the child's ends, so that closing a pipe on one side is seen on the other. The state owns the
 * process handle and our two pipe ends until the destructor, and wait() stores the exit code there
 * for later calls.
 */
#include <windows.h>

#include "platform/path.h"
#include "platform/text.h"
#include "tests/support/process.h"

namespace orvane::test {

struct runningProgram::state {
  HANDLE process = nullptr;
  HANDLE input = nullptr;   // the child's standard input, our end
  HANDLE output = nullptr;  // the child's standard output, our end
  bool ended = false;
  std::uint32_t status = 0;
};

runningProgram::runningProgram(std::unique_ptr<state> s) : s_(std::move(s)) {}
runningProgram::runningProgram(runningProgram&&) noexcept = default;
runningProgram& runningProgram::operator=(runningProgram&&) noexcept = default;

runningProgram::~runningProgram() {
  // A moved-from object has no state and owns no handles.
  if (!s_) return;
  if (!s_->ended) {
    // Termination comes first so that the wait cannot hang on a helper that is still busy.
    kill();
    (void)wait();
  }
  closeInput();
  if (s_->output) CloseHandle(s_->output);
  // The process handle stays open until here because kill() and wait() both need it.
  if (s_->process) CloseHandle(s_->process);
}

Result<runningProgram> runningProgram::start(const std::string& path, const std::vector<std::string>& args,
                                             const std::vector<std::uintptr_t>& objects) {
  auto app = toWide(path);
  if (!app) return fail(app.error());
  // Windows takes one command line rather than an argument array, so path and args are joined into
  // a single string first.
  auto line = toWide(windowsCommandLine(path, args));
  if (!line) return fail(line.error());

  // Child ends are made inheritable; ours are not, so that closing ours ends its input.
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
  if (!CreatePipe(&inRead, &inWrite, &sa, 0)) return fail(win32Error(GetLastError()));
  if (!CreatePipe(&outRead, &outWrite, &sa, 0)) {
    // Read before the CloseHandle calls, which may replace the last error.
    const DWORD err = GetLastError();
    CloseHandle(inRead);
    CloseHandle(inWrite);
    return fail(win32Error(err));
  }
  SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);

  // Inheritable copies of the objects handed on, closed here once the child has them.
  std::vector<HANDLE> copies;
  for (std::uintptr_t h : objects) {
    HANDLE copy = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(h), GetCurrentProcess(), &copy, 0, TRUE,
                        DUPLICATE_SAME_ACCESS)) {
      copies.push_back(copy);
    }
  }

  STARTUPINFOW si{};
  si.cb = sizeof si;
  // Without this flag the three standard handles set below would be ignored.
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = inRead;
  si.hStdOutput = outWrite;
  si.hStdError = nul;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line buffer, hence the mutable line->data(). The
  // TRUE turns handle inheritance on; without it the pipe ends and the copies would not reach the
  // child.
  const BOOL ok = CreateProcessW(app->c_str(), line->data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  // Taken at once, because the clean-up below runs before the result is checked. It has meaning
  // just when ok is false.
  const DWORD startError = GetLastError();
  for (HANDLE h : copies) CloseHandle(h);
  CloseHandle(inRead);
  // While this process held a write end of the output pipe, readLine() would block after the
  // child's exit instead of seeing the end.
  CloseHandle(outWrite);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!ok) {
    CloseHandle(inWrite);
    CloseHandle(outRead);
    return fail(win32Error(startError));
  }
  // The main thread's handle is not used again; closing it does not affect the running thread.
  CloseHandle(pi.hThread);
  auto s = std::make_unique<state>();
  s->process = pi.hProcess;
  s->input = inWrite;
  s->output = outRead;
  return runningProgram(std::move(s));
}

std::string runningProgram::readLine() {
  std::string line;
  char c = 0;
  DWORD n = 0;
  // Once the child's end is closed and the pipe is drained, ReadFile fails, which ends the loop
  // and returns any unfinished last line.
  while (ReadFile(s_->output, &c, 1, &n, nullptr) && n == 1 && c != '\n') {
    // Drops carriage returns, so a line ended by CR LF reads the same as on POSIX.
    if (c != '\r') line += c;
  }
  return line;
}

void runningProgram::closeInput() {
  if (s_->input) CloseHandle(s_->input);
  s_->input = nullptr;
}

void runningProgram::kill() {
  // 137 equals the status the POSIX version reports for SIGKILL (128 + 9), so tests can expect one
  // value on both. TerminateProcess does not wait for the end; wait() does.
  if (!s_->ended) TerminateProcess(s_->process, 137);
}

Result<std::uint32_t> runningProgram::wait() {
  if (s_->ended) return s_->status;
  // Waiting comes before the exit code is read, since a process still running would report
  // STILL_ACTIVE.
  if (WaitForSingleObject(s_->process, INFINITE) != WAIT_OBJECT_0) return fail(win32Error(GetLastError()));
  DWORD code = 0;
  if (!GetExitCodeProcess(s_->process, &code)) return fail(win32Error(GetLastError()));
  s_->ended = true;
  s_->status = code;
  return s_->status;
}

}  // namespace orvane::test
