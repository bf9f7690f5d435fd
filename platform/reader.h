// A byte stream that is read in pieces and closed by its destructor: response bodies,
// open files, bytes in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/error.h"

namespace orvane {

class reader {
 public:
  virtual ~reader() = default;
  // Reads up to buf.size() bytes; 0 means the end of the stream.
  virtual Result<std::size_t> read(std::span<char> buf) = 0;
};

// The stream's bytes up to its end, or its first `cap` bytes when it has more: nothing
// beyond `cap` is read. A caller that refuses more than N bytes asks for N + 1.
Result<std::string> readUpTo(reader& in, std::int64_t cap);

// A stream over a copy of `bytes`.
std::unique_ptr<reader> bytesReader(std::string bytes);

}  // namespace orvane
