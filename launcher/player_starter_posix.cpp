#include "launcher/player_starter.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace orvane {

namespace {
struct fileActions {
  posix_spawn_file_actions_t fa;
  fileActions() { posix_spawn_file_actions_init(&fa); }
  ~fileActions() { posix_spawn_file_actions_destroy(&fa); }
  fileActions(const fileActions&) = delete;
  fileActions& operator=(const fileActions&) = delete;
};
}  // namespace

Result<std::uint32_t> runChild(const std::string& path, std::span<const std::string> arguments,
                               const std::string& folder, bool passStdio) {
  fileActions actions;
  int rc = posix_spawn_file_actions_addopen(&actions.fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (rc == 0 && !passStdio) {
    rc = posix_spawn_file_actions_addopen(&actions.fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions.fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // The child gets its three streams and nothing else of ours: the feed's pooled
  // connection and the HTTP library's wake-up pair would stay open as long as the game
  // runs, as would whatever our own starter left us.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions.fa, STDERR_FILENO + 1);
  if (rc == 0) rc = posix_spawn_file_actions_addchdir_np(&actions.fa, folder.c_str());
  if (rc != 0) return fail(errnoError(rc));

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // A parent that started us with SIGCHLD ignored would have the kernel reap the child
  // as it ends, and the wait would find no status. The child gets the default too.
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  if (sigaction(SIGCHLD, &standard, nullptr) != 0) return fail(errnoError(errno));

  pid_t pid = 0;
  rc = posix_spawn(&pid, path.c_str(), &actions.fa, nullptr, argv.data(), environ);
  if (rc != 0) return fail(errnoError(rc));

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(errnoError(errno));
  }
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  // Killed by a signal: the shell's convention, so that it never reads as success.
  if (WIFSIGNALED(status)) return static_cast<std::uint32_t>(128 + WTERMSIG(status));
  return fail(errnoError(ECHILD));
}

void exitNow(std::uint32_t status) { _exit(static_cast<int>(status)); }

}  // namespace orvane
