/*
 * Runs helper programs as real child processes through posix_spawn and gives the tests their own
 * folder, arguments and environment. runProgram lists the child's stream openings and folder
 * change as file actions, which take effect in the child, so the parent's descriptors and working
 * folder stay as they are. It then waits for the child and folds the way it ended into one number.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "tests/support/support.h"

extern char** environ;

namespace orvane::test {

std::string programFolder() {
  char buf[PATH_MAX];
  // readlink writes no terminating zero, so the string is built from the length it returns.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<std::size_t>(n));
  return path.substr(0, path.find_last_of('/'));
}

std::vector<std::string> programArguments(int argc, char** argv) { return {argv, argv + argc}; }

std::optional<std::string> getEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

void setEnv(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

Result<std::uint32_t> runProgram(const std::string& path, const std::vector<std::string>& args,
                                 const spawnOptions& options) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  auto stream = [&](int fd, const std::string& file, int flags) {
    posix_spawn_file_actions_addopen(&fa, fd, file.empty() ? "/dev/null" : file.c_str(), flags, 0600);
  };
  stream(0, options.stdinPath, O_RDONLY);
  stream(1, options.stdoutPath, O_WRONLY | O_CREAT | O_TRUNC);
  stream(2, options.stderrPath, O_WRONLY | O_CREAT | O_TRUNC);
  // File actions run in the order they were added: relative stream paths are opened from our
  // folder, before the child changes to its own.
  if (!options.folder.empty()) posix_spawn_file_actions_addchdir_np(&fa, options.folder.c_str());
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawn returns the error number itself and need not set errno.
  if (rc != 0) return fail(errnoError(rc));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(errnoError(errno));
  }
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  // A child ended by a signal gives 128 plus the signal's number, as shells do: SIGKILL, 9, gives
  // 137.
  return static_cast<std::uint32_t>(128 + WTERMSIG(status));
}

}  // namespace orvane::test
