// Lexical operations on "/"-separated paths (feed paths, paths inside a release).
// Nothing here touches the file system.
#pragma once

#include <string>
#include <string_view>

namespace orvane::slashpath {

// The shortest equivalent path by lexical processing: repeated "/" collapsed, "."
// elements dropped, ".." resolved against the element before it (and dropped at the
// start of a rooted path), no trailing "/". An empty result becomes ".".
std::string clean(std::string_view path);

// The non-empty arguments joined with "/" and cleaned; "" when both are empty.
std::string join(std::string_view a, std::string_view b);

// Everything but the last element, cleaned: parent("a/b/c") == "a/b", parent("a") == ".",
// parent("/a") == "/".
std::string parent(std::string_view path);

// The last element: base("a/b") == "b"; "" gives ".", and a path of only slashes "/".
std::string base(std::string_view path);

}  // namespace orvane::slashpath
