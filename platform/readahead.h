// A stream read ahead of its reader on a thread of its own, into a few bounded
// buffers: a source whose bytes cost work on the thread that reads them (a TLS body is
// decrypted there) then produces the next bytes while the caller works on these.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/context.h"
#include "platform/reader.h"

namespace orvane {

// Buffers of a read-ahead and the size of each: what is read from the source and not
// yet by the caller is at most their product.
struct readAheadSize {
  std::size_t buffers = 4;
  std::size_t bytes = 512 << 10;
};

// Reads `source` ahead; `ctx` is the context the source was opened with. The caller sees
// the source's bytes in order, then its end or its error at the same place in the
// stream; a read fails at once once `ctx` has ended, like a read of the source would.
// Closing the reader cancels `ctx` when the source has not ended (so a source waiting for
// bytes gives up), waits for the thread and closes the source on the closing thread.
// The source is then used by one thread at a time: the read-ahead's until it has ended.
// When no thread can be started, the source itself comes back.
std::unique_ptr<reader> readAhead(std::unique_ptr<reader> source, context ctx, readAheadSize size = {});

}  // namespace orvane
