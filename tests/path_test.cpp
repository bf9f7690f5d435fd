// How a path is spelled, in both styles on every target: the Windows rules run in the
// fast native suite too.
#include <gtest/gtest.h>

#include <map>
#include <span>
#include <string>
#include <vector>

#include "platform/path.h"

namespace orvane {
namespace {

constexpr pathStyle kPosix = pathStyle::posix;
constexpr pathStyle kWindows = pathStyle::windows;

std::string styleName(pathStyle style) { return style == kWindows ? "windows" : "posix"; }

// One path in, one spelling out.
struct row {
  pathStyle style;
  std::string in, out;
};
template <class F>
void expectRows(std::span<const row> rows, F f) {
  for (const row& r : rows) EXPECT_EQ(f(r.in, r.style), r.out) << styleName(r.style) << " " << r.in;
}

TEST(Path, NativeIsTheTargetsStyle) {
#ifdef _WIN32
  EXPECT_EQ(concrete(pathStyle::native), kWindows);
#else
  EXPECT_EQ(concrete(pathStyle::native), kPosix);
#endif
  EXPECT_EQ(concrete(kPosix), kPosix);
  EXPECT_EQ(concrete(kWindows), kWindows);
  EXPECT_EQ(cleanPath("a\\b/c"), cleanPath("a\\b/c", concrete(pathStyle::native)));
}

TEST(Path, CleanTakesOutDoubledSeparatorsAndDotElements) {
  const row rows[] = {
      {kWindows, "C:\\Users\\a\\\\AppData\\.\\Local\\x.exe", "C:\\Users\\a\\AppData\\Local\\x.exe"},
      {kWindows, "C:/Users/a/./b", "C:\\Users\\a\\b"},
      {kWindows, "C:\\a\\", "C:\\a"},
      {kWindows, "\\\\server\\share\\\\.\\x", "\\\\server\\share\\x"},
      {kWindows, "\\\\?\\C:\\a\\\\b", "\\\\?\\C:\\a\\b"},
      {kWindows, "\\\\.\\C:\\a", "\\\\.\\C:\\a"},
      {kPosix, "/home/a//.local/./share/x", "/home/a/.local/share/x"},
      {kPosix, "//a///b/", "/a/b"},
      {kPosix, "/./a", "/a"},
      {kPosix, "/", "/"},
      // A backslash is a file name's own character here.
      {kPosix, "/a\\b", "/a\\b"},
  };
  expectRows(rows, [](std::string_view in, pathStyle style) { return cleanPath(in, style); });
}

TEST(Path, FullJoin) {
  struct joined {
    pathStyle style;
    std::string base, relative, out;
  };
  const joined rows[] = {
      {kWindows, "C:\\Users\\p", "a/b", "C:\\Users\\p\\a\\b"},
      {kWindows, "C:\\", "a", "C:\\a"},
      {kWindows, "C:/x/", "a", "C:/x/a"},
      {kWindows, "base", ".", "base"},
      {kPosix, "/home/p", "a/b", "/home/p/a/b"},
      {kPosix, "/", "a", "/a"},
      {kPosix, "/x\\", "a", "/x\\a"},
      {kPosix, "base", ".", "base"},
  };
  for (const joined& r : rows) {
    EXPECT_EQ(fullJoin(r.base, r.relative, r.style), r.out) << styleName(r.style) << " " << r.base << " + " << r.relative;
  }
}

TEST(Path, Absolute) {
  struct kinds {
    pathStyle style;
    std::vector<std::string> full, notFull;
  };
  const kinds rows[] = {
      {kWindows, {"C:\\x", "c:/x", "\\\\server\\share"}, {"AppData", "C:x", "\\x", "/x", ""}},
      {kPosix, {"/x"}, {"AppData", "./x", ""}},
  };
  for (const kinds& r : rows) {
    for (const std::string& p : r.full) EXPECT_TRUE(absolutePath(p, r.style)) << styleName(r.style) << " " << p;
    for (const std::string& p : r.notFull) EXPECT_FALSE(absolutePath(p, r.style)) << styleName(r.style) << " " << p;
  }
}

TEST(Path, ParentFolder) {
  const row rows[] = {
      {kWindows, "C:\\a b\\c\\x.exe", "C:\\a b\\c"},
      {kWindows, "/home/p/x", "/home/p"},
      {kWindows, "C:\\x.exe", "C:\\"},
      {kWindows, "C:/x.exe", "C:/"},
      {kWindows, "\\\\?\\C:\\x.exe", "\\\\?\\C:\\"},
      {kWindows, "/x", "/"},
      {kWindows, "x.exe", "."},
      {kPosix, "/home/p/x", "/home/p"},
      {kPosix, "/x", "/"},
      {kPosix, "x.exe", "."},
      {kPosix, "/a\\b", "/"},
  };
  expectRows(rows, [](std::string_view in, pathStyle style) { return parentFolder(in, style); });
}

// What a confined root takes before anything reaches the disk; the root's own suite
// drives the same refusals through every operation on the target built.
TEST(Path, RootPaths) {
  const std::vector<std::string> refusedByBoth{"", "/", "/etc/passwd", "..", "../escape", "a/../../escape", "a//b",
                                               "a/", "./a", "a/.", std::string("a\0b", 3)};
  // What Win32 would silently read as something else.
  const std::vector<std::string> refusedByWindows{
      "a\\b", "..\\escape", "C:x", "C:\\x", "x:stream", "x::$DATA", "dot.", "space ", "CON", "nul.txt", "Com1",
      "LPT9.log", "aux .txt", "a*b", "a?b", "a<b", "a|b", "a\"b", "sub/conout$", "com\xc2\xb9", "tab\there"};
  const std::vector<std::string> takenByBoth{".", "a", "a/b.c", "CONNECT", "com0x", "lpt", "..a", "a..b", "x.y/z"};
  for (const pathStyle style : {kPosix, kWindows}) {
    for (const std::string& p : refusedByBoth) EXPECT_FALSE(rootPath(p, style)) << styleName(style) << " " << p;
    for (const std::string& p : takenByBoth) EXPECT_TRUE(rootPath(p, style)) << styleName(style) << " " << p;
  }
  for (const std::string& p : refusedByWindows) {
    EXPECT_FALSE(rootPath(p, kWindows)) << p;
    EXPECT_TRUE(rootPath(p, kPosix)) << p;
  }
}

TEST(Path, QuotingStandardForms) {
  const std::map<std::string, std::string> rows = {
      {"plain", "plain"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b", "a\\b"},                       // backslashes alone stay literal
      {"a\\\"b", "\"a\\\\\\\"b\""},           // backslash before a quote: doubled + escaped quote
      {"dir with space\\", "\"dir with space\\\\\""},  // doubled before the closing quote
      {"q\"", "\"q\\\"\""},
  };
  for (const auto& [arg, quoted] : rows) EXPECT_EQ(quoteWindowsArgument(arg), quoted) << arg;
  EXPECT_EQ(windowsCommandLine("C:\\a b\\x.exe", std::vector<std::string>{"--check", "1 2"}),
            "\"C:\\a b\\x.exe\" --check \"1 2\"");
}

}  // namespace
}  // namespace orvane
