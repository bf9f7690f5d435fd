#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

#include "platform/crypto.h"

namespace orvane {

void randomBytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // the kernel's source does not fail once it is seeded
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace orvane
