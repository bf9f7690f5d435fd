// Stands in for the core launcher when many copies of the program start at once: says
// in a shared log that it runs, takes a play slot as a game window does (the first free
// of <base>.Play1 and <base>.Play2), runs a while, says that it ends, and lets the slot
// go.
//   ORVANE_TEST_CROWD_LOG    the log: lines "begin <pid>", "slot <pid> <slot, 0 when
//                            none was free>" and "end <pid>", each appended whole
//   ORVANE_TEST_CROWD_BASE   the base name of the slots
//   ORVANE_TEST_CROWD_MS     how long it runs, in milliseconds
//   ORVANE_TEST_CROWD_SETUP  how long it takes before it takes its slot (a game loading),
//                            in milliseconds; 0 when unset
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "launcher/slots.h"
#include "tests/support/support.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/text.h"
#else
#include <fcntl.h>
#include <unistd.h>
#endif

using namespace orvane;

namespace {

std::uint32_t ownId() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<std::uint32_t>(::getpid());
#endif
}

// One line at the end of the log, in one write, so that lines of several processes
// never mix.
void append(const std::string& path, const std::string& line) {
#ifdef _WIN32
  const std::wstring name = toWide(path).value_or(L"");
  HANDLE h = CreateFileW(name.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(h);
#else
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
#endif
}

}  // namespace

int main() {
  const std::string log = test::getEnv("ORVANE_TEST_CROWD_LOG").value_or("");
  const std::string base = test::getEnv("ORVANE_TEST_CROWD_BASE").value_or("");
  const int ms = std::stoi(test::getEnv("ORVANE_TEST_CROWD_MS").value_or("0"));
  const int setup = std::stoi(test::getEnv("ORVANE_TEST_CROWD_SETUP").value_or("0"));
  if (log.empty() || base.empty()) return 64;
  const std::string id = std::to_string(ownId());
  append(log, "begin " + id + "\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(setup));
  std::unique_ptr<lease> held;
  int slot = 0;
  for (int n = 1; n <= 2 && !held; ++n) {
    auto got = acquire(base + ".Play" + std::to_string(n), false, false);
    if (got && *got) {
      held = std::move(*got);
      slot = n;
    }
  }
  append(log, "slot " + id + " " + std::to_string(slot) + "\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  append(log, "end " + id + "\n");
  if (held) (void)held->close();
  return 0;
}
