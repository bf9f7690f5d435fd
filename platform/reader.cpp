#include "platform/reader.h"

#include <algorithm>
#include <cstring>

namespace orvane {

namespace {
class memoryReader final : public reader {
 public:
  explicit memoryReader(std::string bytes) : bytes_(std::move(bytes)) {}
  Result<std::size_t> read(std::span<char> buf) override {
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

std::unique_ptr<reader> bytesReader(std::string bytes) { return std::make_unique<memoryReader>(std::move(bytes)); }

}  // namespace orvane
