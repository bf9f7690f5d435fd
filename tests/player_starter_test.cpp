// The entry point's command-line rules, the notices text, and the hand-off to a real
// child program.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include "launcher/player.h"
#include "launcher/player_starter.h"
#include "platform/path.h"
#include "platform/text.h"
#include "tests/support/support.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace orvane {
namespace {

using test::tempDir;

// ---- command line ----

struct recorded {
  int calls = 0;
  bool check = false;
  std::string out, err, box;
};

int run(std::vector<std::string> args, recorded& r, Error result) {
  const mainOutputs io{[&](std::string_view s) { r.out += s; }, [&](std::string_view s) { r.err += s; },
                       [&](std::string_view s) { r.box += s; }};
  return runMain(args, [&](const context& ctx, bool check) {
    EXPECT_FALSE(ctx.done());
    ++r.calls;
    r.check = check;
    return result;
  }, io);
}

TEST(CommandLine, Modes) {
  struct row {
    std::vector<std::string> args;
    bool check;
  };
  const row rows[] = {
      {{}, false},
      {{"--check"}, true},
      {{"--CHECK"}, false},
      {{"--check", "--licenses"}, false},
      {{"--licenses", "--check"}, false},
      {{"--licenses", "x"}, false},
      {{"--check", ""}, false},
      {{"check"}, false},
      {{"--check "}, false},
  };
  for (const auto& r : rows) {
    recorded rec;
    EXPECT_EQ(run(r.args, rec, {}), 0);
    EXPECT_EQ(rec.calls, 1);
    EXPECT_EQ(rec.check, r.check) << ::testing::PrintToString(r.args);
    EXPECT_EQ(rec.out + rec.err + rec.box, "");
  }
}

TEST(CommandLine, LicensesPrintsNoticesAndRunsNothing) {
  recorded rec;
  EXPECT_EQ(run({"--licenses"}, rec, errVerify), 0);
  EXPECT_EQ(rec.calls, 0);
  EXPECT_EQ(rec.out, noticesText());
  EXPECT_EQ(rec.err + rec.box, "");
}

TEST(CommandLine, FailureGoesToOnePlace) {
  recorded check;
  EXPECT_EQ(run({"--check"}, check, wrap(errFolder, errLaunch)), 1);
  EXPECT_EQ(check.err, errLaunch.message() + "\n");
  EXPECT_EQ(check.out + check.box, "");

  recorded desktop;
  EXPECT_EQ(run({}, desktop, errOffline), 1);
  EXPECT_EQ(desktop.box, std::string(kDownloadText));
  EXPECT_EQ(desktop.out + desktop.err, "");
}

// ---- notices ----

TEST(Notices, Layout) {
  const std::string_view text = noticesText();
  ASSERT_TRUE(text.starts_with("Orvane patcher third-party notices\n\n"));
  EXPECT_TRUE(text.ends_with("\n"));
  EXPECT_FALSE(text.ends_with("\n\n"));
  for (char c : text) {
    EXPECT_TRUE(c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7f)) << int(static_cast<unsigned char>(c));
  }
  // Sections are separated by exactly two empty lines; the body of a licence never
  // holds three line feeds in a row.
  std::vector<std::string_view> sections;
  std::string_view rest = text.substr(std::string_view("Orvane patcher third-party notices\n\n").size());
  for (std::size_t cut; (cut = rest.find("\n\n\n")) != std::string_view::npos;) {
    sections.push_back(rest.substr(0, cut + 1));
    rest.remove_prefix(cut + 3);
  }
  sections.push_back(rest);
  // One section per component linked into this target: its name, and a phrase of each
  // notice that its licence asks to go with a binary (libgcrypt's LICENSES notices and
  // the runtime's number conversions are linked into the Windows program).
  struct component {
    const char* name;
    std::vector<const char*> carries;
  };
  const std::vector<component> components = {
      {"libgcrypt", {"GNU LESSER GENERAL PUBLIC LICENSE", "Intel Corporation", "Stephan Mueller"}},
      {"libgpg-error", {"GNU LESSER GENERAL PUBLIC LICENSE"}},
      {"nlohmann/json", {"Niels Lohmann", "Permission is hereby granted"}},
#ifdef _WIN32
      {"mingw-w64 runtime", {"Redistributions in binary form", "Lucent Technologies", "David M. Gay"}},
      {"winpthreads", {"Permission is hereby granted"}},
#else
      {"libcurl", {"COPYRIGHT AND PERMISSION NOTICE"}},
      {"OpenSSL", {"Apache License"}},
#endif
  };
  ASSERT_EQ(sections.size(), components.size());
  for (std::size_t i = 0; i < components.size(); ++i) {
    const auto first = sections[i].substr(0, sections[i].find('\n'));
    EXPECT_NE(first.find(components[i].name), std::string_view::npos) << first;
    for (const char* phrase : components[i].carries) {
      EXPECT_NE(sections[i].find(phrase), std::string_view::npos) << components[i].name << ": " << phrase;
    }
    // Name line, rights line, then a licence text of some length.
    EXPECT_GT(std::count(sections[i].begin(), sections[i].end(), '\n'), 10);
    EXPECT_NE(sections[i][0], '\n');
  }
}

// ---- quoting ----

const std::vector<std::string> kTrickyArgs = {
    "--desktop", "with space", "quo\"te", "back\\slash\\", "tail\\\\\"q", "", "tab\there",
    "\xe0\xb9\x84\xe0\xb8\x97\xe0\xb8\xa2", "end space\\ ", "\"", "\\\\", "\\\\\"", "a\\\\ b\\\\", " lead", ""};

#ifdef _WIN32
TEST(Quoting, CommandLineToArgvReadsItBack) {
  const std::string program = "C:\\Users\\p\\AppData\\Local\\Orvane Vask\\x.exe";
  const auto wide = toWide(windowsCommandLine(program, kTrickyArgs)).value();
  int n = 0;
  LPWSTR* argv = CommandLineToArgvW(wide.c_str(), &n);
  ASSERT_NE(argv, nullptr);
  ASSERT_EQ(static_cast<std::size_t>(n), kTrickyArgs.size() + 1);
  EXPECT_EQ(fromWide(argv[0]).value(), program);
  for (std::size_t i = 0; i < kTrickyArgs.size(); ++i) EXPECT_EQ(fromWide(argv[i + 1]).value(), kTrickyArgs[i]);
  LocalFree(argv);
}
#endif

TEST(HandoffArguments, Forms) {
  const std::string digest(64, 'a');
  EXPECT_EQ(handoffArguments(true, digest, 0), (std::vector<std::string>{"--check", digest, "0"}));
  EXPECT_EQ(handoffArguments(false, digest, 9007199254740993),
            (std::vector<std::string>{"--desktop", digest, "9007199254740993"}));
}

// ---- the hand-off with a real child ----

std::string hexOf(const std::string& s) {
  return hexLower({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

class Handoff : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = dir_.file("Orvane Vask");
    std::filesystem::create_directories(std::filesystem::path(folder_));
#ifdef _WIN32
    child_ = test::joinPath(folder_, "core child.exe");
#else
    child_ = test::joinPath(folder_, "core child");
#endif
    std::filesystem::copy_file(std::filesystem::path(test::helperPath("echo_child")), std::filesystem::path(child_));
  }

  // Runs starter_probe with `args`, the child's report and both streams captured.
  std::uint32_t probe(const std::vector<std::string>& args) {
    test::writeFile(dir_.file("in.txt"), "input the child must not see\n");
    const test::spawnOptions options{dir_.file("in.txt"), dir_.file("out.txt"), dir_.file("err.txt"), {}};
    auto status = test::runProgram(test::helperPath("starter_probe"), args, options);
    EXPECT_TRUE(status.has_value());
    return status.value_or(0xFFFFFFFFu);
  }
  std::string out() { return test::readFile(dir_.file("out.txt")); }
  std::string err() { return test::readFile(dir_.file("err.txt")); }
  std::map<std::string, std::vector<std::string>> report() {
    return test::parseReport(test::readFile(dir_.file("report.txt")));
  }

  tempDir dir_;
  std::string folder_, child_;
  test::scopedEnv report_{"ORVANE_TEST_REPORT", dir_.file("report.txt")};
  test::scopedEnv inherited_{"ORVANE_TEST_INHERITED", "from-parent"};
  test::scopedEnv status_{"ORVANE_TEST_STATUS", std::nullopt};
};

TEST_F(Handoff, ArgumentsFolderAndEnvironmentArriveExactly) {
  ASSERT_FALSE(handoff(child_, kTrickyArgs));
  auto r = report();
  ASSERT_EQ(r["arg"].size(), kTrickyArgs.size());
  for (std::size_t i = 0; i < kTrickyArgs.size(); ++i) EXPECT_EQ(r["arg"][i], hexOf(kTrickyArgs[i])) << i;
  EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::path(r["cwd"].at(0)), std::filesystem::path(folder_)));
  EXPECT_EQ(r["env"].at(0), "from-parent");
  EXPECT_EQ(r["stdin"].at(0), "eof");
#ifdef _WIN32
  // The C runtime of a mingw-built child reads them back the same.
  ASSERT_EQ(r["crtarg"].size(), kTrickyArgs.size());
  for (std::size_t i = 0; i < kTrickyArgs.size(); ++i) EXPECT_EQ(r["crtarg"][i], hexOf(kTrickyArgs[i])) << i;
#endif
}

TEST_F(Handoff, CheckModeSharesOutputDesktopModeDoesNot) {
  EXPECT_EQ(probe({"handoff", child_, "--check", "d", "0"}), 0u);
  EXPECT_EQ(out(), "child-out\n");
  EXPECT_EQ(err(), "child-err\n");
  EXPECT_EQ(report()["stdin"].at(0), "eof");

  EXPECT_EQ(probe({"handoff", child_, "--desktop", "d", "0"}), 0u);
  EXPECT_EQ(out(), "");
  EXPECT_EQ(err(), "");
  EXPECT_EQ(report()["stdin"].at(0), "eof");
}

TEST_F(Handoff, ExitStatusPassesThrough) {
  struct row {
    std::string setting;  // how echo_child ends
    std::uint32_t status;
  };
  std::vector<row> rows = {{"0", 0}, {"3", 3}, {"255", 255}};
#ifdef _WIN32
  rows.push_back({"0xC0000005", 0xC0000005u});  // a crash's status: all 32 bits reach the parent
  rows.push_back({"0x100", 0x100u});            // low byte 0 must not read as success
  rows.push_back({"0x80000000", 0x80000000u});  // only the highest bit
  rows.push_back({"0xFFFFFFFF", 0xFFFFFFFFu});
  rows.push_back({"crash", 0xC0000005u});  // a real access violation in the child
#else
  rows.push_back({"signal 9", 128 + 9});  // killed: the shell's form, never success
  rows.push_back({"crash", 128 + 11});
#endif
  for (const auto& [setting, want] : rows) {
    test::scopedEnv status("ORVANE_TEST_STATUS", setting);
    EXPECT_EQ(probe({"handoff", child_, "--desktop", "d", "0"}), want) << setting;
    EXPECT_EQ(out() + err(), "");  // no message of its own
  }
}

#ifndef _WIN32
TEST_F(Handoff, StatusArrivesWhenStartedWithSigchldIgnored) {
  // Ignored SIGCHLD passes across exec; the kernel would reap the child unseen.
  test::scopedEnv ignore("ORVANE_TEST_IGNORE_SIGCHLD", "1");
  test::scopedEnv status("ORVANE_TEST_STATUS", "3");
  EXPECT_EQ(probe({"handoff", child_, "--desktop", "d", "0"}), 3u);
}
#endif

#ifdef _WIN32
TEST_F(Handoff, OnlyTheStandardHandlesAreInherited) {
  // An inheritable pipe that the probe inherits from this process, as the program would
  // inherit a script's pipe: the core launcher's streams are the null device (desktop
  // mode) or the program's own (check mode), and the pipe must not pass in either.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
  test::scopedEnv handle("ORVANE_TEST_HANDLE", std::to_string(reinterpret_cast<std::uintptr_t>(writeEnd)));
  for (const char* mode : {"--desktop", "--check"}) {
    EXPECT_EQ(probe({"handoff", child_, mode, "d", "0"}), 0u) << mode;
    EXPECT_EQ(report()["handle"], std::vector<std::string>{"none"}) << mode;
  }
  CloseHandle(readEnd);
  CloseHandle(writeEnd);
}
#endif

TEST_F(Handoff, MissingChildIsErrLaunch) {
  const std::string missing = test::joinPath(folder_, "gone.exe");
  const Error err = handoff(missing, std::vector<std::string>{"--check", "d", "0"});
  EXPECT_TRUE(matches(err, errLaunch));
  EXPECT_EQ(probe({"handoff", missing, "--desktop", "d", "0"}), 70u);
}

// ---- the entry point's streams in a process of its own ----

TEST_F(Handoff, MainStreams) {
  EXPECT_EQ(probe({"main", "--check"}), 1u);
  EXPECT_EQ(out(), "");
  EXPECT_EQ(err(), errVerify.message() + "\n");

  EXPECT_EQ(probe({"main", "--licenses"}), 0u);
  EXPECT_EQ(out(), noticesText());
  EXPECT_EQ(err(), "");

  EXPECT_EQ(probe({"main"}), 1u);
  EXPECT_EQ(out(), "");
#ifdef _WIN32
  EXPECT_EQ(err(), "");  // the message box, which returns at once without a display
#else
  EXPECT_EQ(err(), errVerify.message() + "\n");  // the stand-in writes the box's text
#endif
}

#ifdef _WIN32
// What a program run on a pseudo console of its own ended with, and what the console
// sent out (text with terminal escapes, UTF-8).
struct consoleRun {
  std::uint32_t status = 0xFFFFFFFFu;
  std::string shown;
};
// nullopt where the system has no pseudo consoles.
std::optional<consoleRun> runOnConsole(const std::string& path, const std::vector<std::string>& args) {
  using createFn = HRESULT(WINAPI*)(COORD, HANDLE, HANDLE, DWORD, void**);
  using closeFn = void(WINAPI*)(void*);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const auto create = reinterpret_cast<createFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "CreatePseudoConsole")));
  const auto close = reinterpret_cast<closeFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "ClosePseudoConsole")));
  if (create == nullptr || close == nullptr) return std::nullopt;

  HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
  EXPECT_TRUE(CreatePipe(&inRead, &inWrite, nullptr, 0));
  EXPECT_TRUE(CreatePipe(&outRead, &outWrite, nullptr, 0));
  void* console = nullptr;
  EXPECT_EQ(create(COORD{200, 25}, inRead, outWrite, 0, &console), S_OK);
  CloseHandle(inRead);
  CloseHandle(outWrite);
  consoleRun run;
  std::thread reader([&] {
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(outRead, buf, sizeof buf, &n, nullptr) && n > 0) run.shown.append(buf, n);
  });

  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  EXPECT_TRUE(InitializeProcThreadAttributeList(attributes, 1, 0, &size));
  constexpr DWORD_PTR kPseudoConsole = 0x00020016;  // PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE
  EXPECT_TRUE(UpdateProcThreadAttribute(attributes, 0, kPseudoConsole, console, sizeof console, nullptr, nullptr));
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.lpAttributeList = attributes;
  std::wstring line = toWide(windowsCommandLine(path, args)).value();
  PROCESS_INFORMATION pi{};
  if (CreateProcessW(toWide(path).value().c_str(), line.data(), nullptr, nullptr, FALSE, EXTENDED_STARTUPINFO_PRESENT,
                     nullptr, nullptr, &si.StartupInfo, &pi)) {
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(pi.hProcess, &code)) run.status = code;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  } else {
    ADD_FAILURE() << "CreateProcessW: " << GetLastError();
  }
  DeleteProcThreadAttributeList(attributes);
  close(console);  // ends the console's output, and with it the reader
  reader.join();
  CloseHandle(outRead);
  CloseHandle(inWrite);
  return run;
}

TEST(MainOnConsole, CheckModeShowsTheThaiText) {
  // A console reads bytes in its code page: UTF-8 written as bytes comes out as other
  // letters.
  const auto run = runOnConsole(test::helperPath("starter_probe"), {"console", "--check"});
  if (!run) GTEST_SKIP() << "no pseudo consoles on this system";
  EXPECT_EQ(run->status, 1u);
  EXPECT_NE(run->shown.find(errVerify.message()), std::string::npos) << hexOf(run->shown);
}
#endif

}  // namespace
}  // namespace orvane
