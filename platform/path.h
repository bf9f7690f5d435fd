// How the operating system spells a path, and the Windows command line: separators,
// full paths, joining, cleaning, the parent folder, what a confined root accepts, and
// the quoting that a child reads back. Lexical only, nothing here touches the disk, so
// every style is tested on every target. Feed paths ("/" always, ".." resolved) are
// slashpath's; what needs the system (making folders, the program's own path) is the
// root's.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace orvane {

// `native` is the style of the target built: windows for the Windows program, posix
// for the Linux one.
enum class pathStyle { posix, windows, native };

// `native` made concrete; the others as they are.
pathStyle concrete(pathStyle style);

// "/" in both styles; "\" too on Windows.
bool isSeparator(char c, pathStyle style = pathStyle::native);
// The separator this style writes: "/" or "\".
char preferredSeparator(pathStyle style = pathStyle::native);

// A full path outside any root: "/..." on POSIX; on Windows "C:\" or "C:/" with a
// drive letter, or "\\server..." (the "\\?\" forms included).
bool absolutePath(std::string_view path, pathStyle style = pathStyle::native);

// `base` + the style's separator (left out when `base` ends with either slash) +
// `relative` with its "/" spelled as the style's separator. `relative` "." or empty
// gives `base`.
std::string fullJoin(std::string_view base, std::string_view relative, pathStyle style = pathStyle::native);

// `path` in the style's spelling (backslashes on Windows), with doubled separators and
// "." elements taken out and no trailing separator. On Windows a leading "\\" (and a
// "\\?\" or "\\.\" prefix) stays. ".." is left alone: it is the system's to resolve.
std::string cleanPath(std::string_view path, pathStyle style = pathStyle::native);

// The position of the last separator, or npos.
std::size_t lastSeparator(std::string_view path, pathStyle style = pathStyle::native);

// The folder that holds `path`; "." when it has no separator. A root keeps its
// separator: "/" for "/x", and on Windows "C:\" for "C:\x".
std::string parentFolder(std::string_view path, pathStyle style = pathStyle::native);

// Lexical rules shared by both styles: a relative "/"-path of non-empty elements, none
// "." or "..", no NUL, except "." alone for the root itself.
bool confinedPath(std::string_view path);

// What a confined root accepts as a path: confinedPath, and in the Windows style no
// element that Win32 would read as another name (a backslash, drive or stream mark,
// wildcard, control character, trailing dot or space, device name).
bool rootPath(std::string_view path, pathStyle style = pathStyle::native);

// One argument quoted so that CommandLineToArgvW and the C runtime read it back exactly.
std::string quoteWindowsArgument(std::string_view arg);
// A full command line: the program path in quotes, then each argument quoted.
std::string windowsCommandLine(std::string_view program, std::span<const std::string> args);

}  // namespace orvane
