// The Windows command line of the hand-off, read back by a reference parser of how a
// child splits its command line, written from the documented rules:
// - arguments are separated by blanks (space, tab) outside quotes;
// - the program name (the first) ends at a blank outside quotes; quotes in it toggle
//   quoting and are dropped; a backslash there is an ordinary character;
// - elsewhere, 2n backslashes before a quote give n backslashes and the quote toggles
//   quoting; 2n+1 give n backslashes and a literal quote; backslashes before anything
//   else are literal;
// - a quote that opens an argument makes it present even when empty ("" is an
//   argument); the line's end ends the argument in progress, quoted or not.
// The C runtime reads a pair of quotes inside quotes as one literal quote and stays
// quoted; CommandLineToArgvW's documented rule only toggles. Both readings are checked.
// Arguments hold no NUL (a command line is a NUL-terminated string) and the program
// name no quote (no Windows path has one).
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "fuzz/check.h"
#include "platform/path.h"

namespace orvane {
namespace {

using fuzz::require;

bool blank(char c) { return c == ' ' || c == '\t'; }

std::vector<std::string> splitCommandLine(std::string_view line, bool pairedQuoteIsLiteral) {
  std::vector<std::string> out;
  std::size_t i = 0;
  // The program name.
  {
    std::string name;
    bool quoted = false;
    for (; i < line.size() && (quoted || !blank(line[i])); ++i) {
      if (line[i] == '"') quoted = !quoted;
      else name += line[i];
    }
    out.push_back(std::move(name));
  }
  while (true) {
    while (i < line.size() && blank(line[i])) ++i;
    if (i == line.size()) return out;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || !blank(line[i]))) {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') {
        ++backslashes;
        ++i;
      }
      if (i < line.size() && line[i] == '"') {
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg += '"';
          ++i;
        } else if (quoted && pairedQuoteIsLiteral && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg.append(backslashes, '\\');
        if (i < line.size() && (quoted || !blank(line[i]))) arg += line[i++];
      }
    }
    out.push_back(std::move(arg));
  }
}

std::string without(std::string s, std::string_view chars) {
  std::erase_if(s, [&](char c) { return chars.find(c) != std::string_view::npos; });
  return s;
}

}  // namespace
}  // namespace orvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane;
  using namespace std::string_view_literals;
  FuzzedDataProvider p(data, size);
  const std::string program = without(p.ConsumeRandomLengthString(60), "\"\0"sv);
  std::vector<std::string> args;
  const std::size_t count = p.ConsumeIntegralInRange<std::size_t>(0, 8);
  for (std::size_t n = 0; n < count; ++n) args.push_back(without(p.ConsumeRandomLengthString(60), "\0"sv));

  const std::string line = windowsCommandLine(program, args);
  std::vector<std::string> expected{program};
  expected.insert(expected.end(), args.begin(), args.end());
  for (const bool pairedQuoteIsLiteral : {true, false}) {
    require(splitCommandLine(line, pairedQuoteIsLiteral) == expected,
            pairedQuoteIsLiteral ? "the C runtime's reading of the command line differs"
                                 : "CommandLineToArgvW's reading of the command line differs");
  }
  return 0;
}
