/*
 * Runs a helper through posix_spawn with two pipes as its standard input and output, and keeps the
 * process id and our pipe ends in one owned state. start() hands the child its ends and closes
 * them here, readLine() and closeInput() work on ours, and wait() reaps the process and remembers
 * its status. The ended flag ties kill(), wait() and the destructor together, so that a reaped
 * process id is not used again.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/process.h"

extern char** environ;

namespace orvane::test {

struct runningProgram::state {
  pid_t pid = -1;
  int input = -1;   // the child's standard input, our end
  int output = -1;  // the child's standard output, our end
  bool ended = false;
  std::uint32_t status = 0;
};

runningProgram::runningProgram(std::unique_ptr<state> s) : s_(std::move(s)) {}
runningProgram::runningProgram(runningProgram&&) noexcept = default;
runningProgram& runningProgram::operator=(runningProgram&&) noexcept = default;

runningProgram::~runningProgram() {
  // A moved-from object has no state and owns nothing to release.
  if (!s_) return;
  if (!s_->ended) {
    // Killing first keeps the wait from hanging on a helper that would otherwise run on; the wait
    // then reaps it, so no zombie is left.
    kill();
    (void)wait();
  }
  closeInput();
  if (s_->output >= 0) ::close(s_->output);
}

Result<runningProgram> runningProgram::start(const std::string& path, const std::vector<std::string>& args,
                                             const std::vector<std::uintptr_t>& objects) {
  int in[2], out[2];
  // Close-on-exec keeps our pipe ends out of the child. If it held a copy of the write end of its
  // own input, closing ours would not give it an end of input.
  if (::pipe2(in, O_CLOEXEC) != 0) return fail(errnoError(errno));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    // Saved first, since close() may overwrite errno.
    const int err = errno;
    ::close(in[0]);
    ::close(in[1]);
    return fail(errnoError(err));
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // A descriptor duplicated onto itself loses close-on-exec in the child only.
  for (std::uintptr_t fd : objects) {
    posix_spawn_file_actions_adddup2(&fa, static_cast<int>(fd), static_cast<int>(fd));
  }
  // The program's path is argv[0]. The pointers borrow from path and args, which outlive the spawn
  // call.
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  auto s = std::make_unique<state>();
  // posix_spawn returns its error number instead of setting errno, so rc is what gets reported
  // below.
  const int rc = posix_spawn(&s->pid, path.c_str(), &fa, nullptr, argv.data(), environ);
  // The child's pipe ends are closed here whether or not the spawn worked; while we held out[1],
  // readLine() would never see the end of the output.
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  s->input = in[1];
  s->output = out[0];
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return fail(errnoError(rc));
  }
  return runningProgram(std::move(s));
}

std::string runningProgram::readLine() {
  std::string line;
  char c = 0;
  for (;;) {
    // Reads one byte at a time so that nothing past the line end is consumed and no buffer has to
    // be kept between calls.
    const ssize_t n = ::read(s_->output, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // End of output or a read error returns what has been gathered, so a last line without a line
    // end is not lost.
    if (n <= 0 || c == '\n') break;
    line += c;
  }
  return line;
}

void runningProgram::closeInput() {
  if (s_->input >= 0) ::close(s_->input);
  // Makes a second call harmless; the old number might by then belong to another descriptor.
  s_->input = -1;
}

void runningProgram::kill() {
  // Once reaped, the process id may be reused, and the signal would hit a stranger.
  if (!s_->ended) ::kill(s_->pid, SIGKILL);
}

Result<std::uint32_t> runningProgram::wait() {
  // A process can be reaped once, so later calls answer from the stored status.
  if (s_->ended) return s_->status;
  int status = 0;
  while (::waitpid(s_->pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(errnoError(errno));
  }
  s_->ended = true;
  // An exit with 3 gives 3; death by SIGKILL, signal 9, gives 128 + 9 = 137.
  s_->status = WIFEXITED(status) ? static_cast<std::uint32_t>(WEXITSTATUS(status))
                                 : static_cast<std::uint32_t>(128 + WTERMSIG(status));
  return s_->status;
}

}  // namespace orvane::test
