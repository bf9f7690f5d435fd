/*
 * Keeps test paths as UTF-8 std::string and turns them into std::filesystem::path only where the
 * file system is touched, so the same tests run on POSIX and Windows. joinPath underlies the
 * helpers that build locations, and fsPath stands between those strings and the file streams and
 * folder calls. The two fixtures undo their work in their destructors: a temporary folder goes
 * with its contents, and an environment variable gets its former state back.
 */
#include "tests/support/support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orvane::test {

// Going through u8string fixes the encoding: a path built from plain chars is read in the native
// narrow encoding, which on Windows need not be UTF-8.
std::filesystem::path fsPath(std::string_view s) { return std::filesystem::path(std::u8string(s.begin(), s.end())); }
std::string fromFsPath(const std::filesystem::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

namespace {
#ifdef _WIN32
constexpr char kSep = '\\';
// The source tree is reached through Wine's Z: drive, which maps the Unix root.
std::string fromBuildHost(std::string_view unixPath) {
  std::string out = "Z:";
  for (char c : unixPath) out += c == '/' ? '\\' : c;
  return out;
}
#else
constexpr char kSep = '/';
std::string fromBuildHost(std::string_view unixPath) { return std::string(unixPath); }
#endif
}  // namespace

std::string joinPath(std::string_view a, std::string_view b) {
  std::string out(a);
  // Either slash counts as a separator already there, and an empty a gives b alone, not a path
  // from the root.
  if (!out.empty() && out.back() != '/' && out.back() != '\\') out += kSep;
  out += b;
  return out;
}

std::string testdataPath(std::string_view relative) {
  std::string rel(relative);
#ifdef _WIN32
  for (char& c : rel) c = c == '/' ? '\\' : c;
#endif
  return joinPath(fromBuildHost(ORVANE_TESTDATA_DIR), rel);
}

std::string helperPath(std::string_view name) {
#ifdef _WIN32
  return joinPath(programFolder(), std::string(name) + ".exe");
#else
  return joinPath(programFolder(), name);
#endif
}

std::string toolPath(std::string_view name) { return helperPath(joinPath("..", name)); }

std::string readFile(const std::string& path) {
  std::ifstream in(fsPath(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(fsPath(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

tempDir::tempDir() {
  namespace fs = std::filesystem;
  static unsigned counter = 0;
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const auto name = "orvane-test-" + std::to_string(std::rand()) + "-" + std::to_string(++counter);
    std::error_code ec;
    // create_directory gives false without an error for a folder that exists, so a name already
    // taken just leads to the next attempt.
    if (fs::create_directory(base / name, ec)) {
      path_ = fromFsPath(base / name);
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

tempDir::~tempDir() {
  std::error_code ec;
  // Folders made read-only by a test must not keep their contents alive.
  for (auto it = std::filesystem::recursive_directory_iterator(fsPath(path_), ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    // permissions follows symbolic links and would change a target outside the folder. The mode is
    // widened before increment, which has to read the folder it enters.
    if (!it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(fsPath(path_), ec);
}

// name_ is declared before old_, so it is ready when getEnv reads the old state, and that happens
// before setEnv replaces it.
scopedEnv::scopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), old_(getEnv(name_)) {
  setEnv(name_, value);
}

scopedEnv::~scopedEnv() { setEnv(name_, old_); }

std::map<std::string, std::vector<std::string>> parseReport(const std::string& text) {
  std::map<std::string, std::vector<std::string>> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    const std::string line = text.substr(pos, end - pos);
    pos = end == std::string::npos ? text.size() : end + 1;
    const std::size_t eq = line.find('=');
    // A line "a=b=c" files "b=c" under a. Without "=", eq is npos and eq + 1 wraps to 0, so the
    // whole line is both name and value.
    out[line.substr(0, eq)].push_back(line.substr(eq + 1));
  }
  return out;
}

}  // namespace orvane::test
