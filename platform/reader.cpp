/*
 * Serves bytes held in memory through the reader interface, and drains any reader piece by piece
 * into one string until a read gives 0 or the cap is reached.
 */
#include "platform/reader.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace orvane {

namespace {
class memoryReader final : public reader {
 public:
  explicit memoryReader(std::string bytes) : bytes_(std::move(bytes)) {}
  Result<std::size_t> read(std::span<char> buf) override {
    // pos_ never passes the size, so the subtraction cannot wrap; once all is read it gives 0.
    const std::size_t n = std::min(buf.size(), bytes_.size() - pos_);
    std::memcpy(buf.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
};
}  // namespace

Result<std::string> readUpTo(reader& in, std::int64_t cap) {
  std::string out;
  std::array<char, 65536> buf;
  while (std::ssize(out) < cap) {
    // With a cap of 70000 this asks for 65536 bytes, then, if all came, for 4464.
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(std::ssize(buf), cap - std::ssize(out)));
    const auto n = in.read(std::span<char>(buf.data(), want));
    if (!n) return fail(n.error());
    if (*n == 0) break;
    out.append(buf.data(), *n);
  }
  return out;
}

std::unique_ptr<reader> bytesReader(std::string bytes) { return std::make_unique<memoryReader>(std::move(bytes)); }

}  // namespace orvane
