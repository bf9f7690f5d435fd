/*
 * Runs a program under strace and turns the log into a short list of disk changes below a base
 * folder. traceFileCalls starts strace through runProgram with the log and the program's output in
 * a temporary folder, then reads the log line by line: one expression splits a line into call,
 * arguments and result, the arguments are cut apart, and relative turns full paths into ones seen
 * from the base. A line that does not get through these steps is left out, so the list follows the
 * order of the log.
 */
#include "tests/support/trace.h"

#include <filesystem>
#include <regex>

#include "tests/support/support.h"

namespace orvane::test {

namespace {

// A path as strace -y shows it relative to `base`; nullopt when it lies outside.
std::optional<std::string> relative(const std::string& base, const std::string& path) {
  if (path == base) return std::string(".");
  // The slash keeps out neighbours that share a prefix: with base "/t/a" the path "/t/ab" is
  // outside.
  if (!path.starts_with(base + "/")) return std::nullopt;
  static const std::regex part("[.]part-[0-9a-f]{16}");
  return std::regex_replace(path.substr(base.size() + 1), part, ".part");
}

}  // namespace

std::optional<tracedRun> traceFileCalls(const std::string& base, const std::string& program,
                                        const std::vector<std::string>& args,
                                        const std::vector<std::string>& options) {
  if (!std::filesystem::exists("/usr/bin/strace")) return std::nullopt;
  const tempDir work;
  const std::string log = work.file("trace"), out = work.file("out");
  // -y prints the path behind each descriptor, which the parsing below depends on; -f follows
  // child processes too.
  std::vector<std::string> command{"-f", "-qq", "-y", "-o", log,
                                   "-e", "trace=mkdir,mkdirat,open,openat,fsync,fdatasync,rename,renameat,renameat2,unlinkat"};
  command.insert(command.end(), options.begin(), options.end());
  // LeakSanitizer cannot run under ptrace: in a sanitizer build its failure at exit
  // would end the traced program badly and lose its buffered output.
  command.insert(command.end(), {"-E", "ASAN_OPTIONS=detect_leaks=0"});
  command.push_back(program);
  command.insert(command.end(), args.begin(), args.end());
  auto status = runProgram("/usr/bin/strace", command, {"", out, "", ""});
  if (!status || !std::filesystem::exists(log)) return std::nullopt;

  tracedRun run;
  run.status = *status;
  run.out = readFile(out);
  // strace shows descriptors with resolved paths, so the base is resolved as well before the two
  // are compared.
  const std::string root = std::filesystem::canonical(base).string();
  // "<pid> call(args) = result"; a descriptor shows as N</its/path>.
  static const std::regex line(R"(^(?:\d+ +)?(\w+)\((.*)\) += (-?\d+)(?:<([^>]*)>)?.*$)");
  static const std::regex fdArg(R"(^-?\d+<([^>]*)>$)");
  // The longer delimiter is needed because the pattern itself holds a closing parenthesis followed
  // by a quote, which would end a plain raw string.
  static const std::regex name(R"re(^"([^"]*)"$)re");
  std::string text = readFile(log);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    const std::string l = text.substr(pos, end - pos);
    pos = end == std::string::npos ? text.size() : end + 1;
    std::smatch m;
    if (!std::regex_match(l, m, line) || m[3].str().starts_with("-")) continue;
    const std::string call = m[1], result = m[4];
    std::vector<std::string> parts;
    {
      const std::string a = m[2];
      std::size_t s = 0;
      while (s <= a.size()) {
        const std::size_t c = a.find(", ", s);
        parts.push_back(a.substr(s, c == std::string::npos ? std::string::npos : c - s));
        if (c == std::string::npos) break;
        s = c + 2;
      }
    }
    // The full path of the entry that argument k (a folder descriptor) and k + 1 (a
    // name) give.
    auto at = [&](std::size_t k) -> std::optional<std::string> {
      // With root "/t/a", a mkdirat on a descriptor of /t/a with the name "x" gives f = /t/a and n
      // = x; relative makes "x" of the joined path, and the call is recorded as "mkdir x".
      std::smatch f, n;
      if (k + 1 >= parts.size() || !std::regex_match(parts[k], f, fdArg) || !std::regex_match(parts[k + 1], n, name)) {
        return std::nullopt;
      }
      return relative(root, f[1].str() + "/" + n[1].str());
    };
    std::optional<std::string> p, q;
    std::string kind;
    if (call == "mkdirat") {
      kind = "mkdir", p = at(0);
    } else if (call == "fsync" || call == "fdatasync") {
      std::smatch f;
      if (!parts.empty() && std::regex_match(parts[0], f, fdArg)) kind = "fsync", p = relative(root, f[1]);
    } else if (call == "renameat" || call == "renameat2") {
      kind = "rename", p = at(0), q = at(2);
    } else if (call == "unlinkat") {
      kind = "remove", p = at(0);
    } else if (call == "openat" && parts.size() > 2 && parts[2].find("O_CREAT") != std::string::npos) {
      // The path strace printed for the returned descriptor is preferred; without one the path is
      // put together from the arguments.
      kind = "create", p = result.empty() ? at(0) : relative(root, result);
    }
    if (kind.empty() || !p) continue;
    run.calls.push_back(kind + " " + *p + (q ? " " + *q : ""));
  }
  return run;
}

}  // namespace orvane::test
