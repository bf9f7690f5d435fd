// Block download: a large file rebuilt from 16 MiB blocks found in the block store, in
// the old copy of the file, or fetched from the feed; and the progress accounting that
// every download of the engine shares.
#include "launcher/blocks.h"

#include <algorithm>
#include <vector>

#include "launcher/feed.h"
#include "launcher/install.h"
#include "launcher/player.h"
#include "platform/crypto.h"
#include "platform/readahead.h"
#include "platform/slashpath.h"

namespace orvane {

Result<std::size_t> countedReader::read(std::span<char> buf) {
  if (Error err = i->ctx.err()) return fail(err);
  auto n = source->read(buf);
  i->fetched += n ? static_cast<std::int64_t>(*n) : 0;
  i->progress(name);
  return n;
}

void installation::progress(const std::string& name) {
  if (report && planned > 0) report(name, std::min(fetched, planned), planned);
}

Result<std::unique_ptr<reader>> installation::fetch(const std::string& path, std::int64_t length,
                                                    const std::string& name) {
  // Decrypting the body costs the thread that reads it: the read-ahead's, while this
  // one hashes and writes what has come. Closing the read-ahead ends its own exchange.
  const context exchange = ctx.withCancel();
  auto body = feed->get(exchange, path, length);
  if (!body) return fail(body.error());
  std::unique_ptr<reader> in = readAhead(std::move(*body), exchange);
  if (!report) return in;
  return std::make_unique<countedReader>(std::move(in), this, name);
}

Result<std::unique_ptr<file>> installation::oldArchive(const entry& e) {
  const orvane::root* source = nullptr;
  std::string path;
  if (!selected.Folder.empty()) {
    source = &root;
    path = slashpath::join(selected.Folder, e.Path);
  } else if (previous) {
    source = &*previous;
    path = e.Path;
  }
  if (!source) return nullptr;
  auto found = info(*source, path);
  if (!found) {
    if (notExist(found.error())) return nullptr;
    return fail(found.error());
  }
  if (!found->regular()) return fail(errFolder);
  return source->openRead(path);
}

namespace {

// Whether `length` bytes at `offset` are there and hash to `digest`; false on an error
// or a short file. The range is hashed piece by piece: the join reads it again from the
// file, so holding a whole block here would only double the engine's memory.
bool rangeMatches(file& f, std::int64_t offset, std::int64_t length, const std::string& digest, std::span<char> buf) {
  sha256 hash;
  std::int64_t done = 0;
  while (done < length) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(length - done, std::ssize(buf)));
    auto n = f.readAt(buf.first(want), offset + done);
    if (!n || *n == 0) return false;
    hash.update(buf.first(*n));
    done += static_cast<std::int64_t>(*n);
  }
  return digestText(hash.finish()) == digest;
}

// One byte range of an open file that the joined stream takes a block from.
struct blockSource {
  file* from = nullptr;
  std::int64_t offset = 0;
  std::int64_t length = 0;
};

// The blocks joined one after another into the new file, a piece at a time: between
// the pieces of the next block's download, so that the join's disk work overlaps the
// network's, and what is left once every block is there. Every disk call stays on the
// engine's thread. A source that ends early is a file that changed since it was
// checked: the join fails rather than shifting later blocks.
class blockJoin {
 public:
  explicit blockJoin(newFile& out) : out_(out), buffer_(kCopyBuffer) {}
  void add(const blockSource& s) { sources_.push_back(s); }

  // One piece of the blocks added so far: false when all of them are joined.
  Result<bool> step() {
    while (at_ < sources_.size() && done_ == sources_[at_].length) {
      ++at_;
      done_ = 0;
    }
    if (at_ == sources_.size()) return false;
    const blockSource& s = sources_[at_];
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(std::ssize(buffer_), s.length - done_));
    auto n = s.from->readAt(std::span<char>(buffer_).first(want), s.offset + done_);
    if (!n) return fail(n.error());
    if (*n == 0) return fail(errVerify);
    done_ += static_cast<std::int64_t>(*n);
    if (Error err = out_.put(std::span<const char>(buffer_.data(), *n))) return fail(err);
    return true;
  }

  Error rest() {
    for (;;) {
      auto more = step();
      if (!more) return more.error();
      if (!*more) return {};
    }
  }

 private:
  newFile& out_;
  std::vector<char> buffer_;
  std::vector<blockSource> sources_;
  std::size_t at_ = 0;
  std::int64_t done_ = 0;
};

// A block's download with one piece of the join done before each of its reads.
class joiningReader final : public reader {
 public:
  joiningReader(reader& body, blockJoin& join) : body_(body), join_(join) {}
  Result<std::size_t> read(std::span<char> buf) override {
    if (auto joined = join_.step(); !joined) return fail(joined.error());
    return body_.read(buf);
  }

 private:
  reader& body_;
  blockJoin& join_;
};

std::string storePath(const std::string& digest) { return std::string(kBlockStore) + "/" + digest; }

}  // namespace

Error installation::obtainBlocks(const std::string& name, const entry& e, const std::vector<std::string>& blocks) {
  if (!feed) return errVerify;
  auto oldCopy = oldArchive(e);
  if (!oldCopy) return oldCopy.error();
  const std::unique_ptr<file> old = std::move(*oldCopy);
  // Declared after the old copy, so closed before it.
  std::vector<std::unique_ptr<file>> opened;
  std::int64_t oldSize = 0;
  std::vector<char> buffer;
  if (old) {
    auto described = old->describe();
    if (!described) return described.error();
    oldSize = described->size;
    buffer.resize(kCopyBuffer);
  }

  // The new file is made before the first block so that each block is joined into it
  // while the next one is fetched.
  auto out = newFile::open(root, name, e);
  if (!out) return out.error();
  blockJoin joined(**out);

  std::int64_t fetchedHere = 0;
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    if (Error err = ctx.err()) return err;
    const std::string& digest = blocks[k];
    const std::int64_t offset = static_cast<std::int64_t>(k) * kBlockSize;
    const std::int64_t length = std::min(e.Bytes - offset, kBlockSize);
    // The manifest rules fix the list's length; a list longer than the file is refused
    // here too rather than read as blocks of no or negative length.
    if (length <= 0) return errVerify;
    const entry block{storePath(digest), length, digest, false};

    auto stored = verifyFile(root, block.Path, block);
    if (!stored) return stored.error();
    const std::int64_t next = fetched + length;
    if (!*stored && old) {
      // The same offset, then the same distance from the end: where a block stays when
      // the file only changed elsewhere or grew or shrank at its start.
      bool found = false;
      for (int c = 0; c < 2 && !found; ++c) {
        const std::int64_t candidate = c == 0 ? offset : oldSize - (e.Bytes - offset);
        if (c == 1 && candidate == offset) continue;
        if (candidate < 0 || candidate > oldSize - length) continue;
        if (!rangeMatches(*old, candidate, length, digest, buffer)) continue;
        joined.add({old.get(), candidate, length});
        found = true;
      }
      if (found) {
        fetched = next;
        progress(e.Path);
        continue;
      }
    }
    if (!*stored) {
      auto in = fetch("objects/" + digest + ".bin", length, e.Path);
      if (!in) return in.error();
      joiningReader joining(**in, joined);
      Error written = writeNew(root, block.Path, joining, block);
      in->reset();
      if (written) return written;
      fetchedHere += length;
    }
    fetched = next;
    progress(e.Path);
    auto f = root.openRead(block.Path);
    if (!f) return f.error();
    joined.add({f->get(), 0, length});
    opened.push_back(std::move(*f));
  }

  if (Error err = joined.rest()) return err;
  if (Error err = (*out)->finish()) return err;
  opened.clear();
  for (const std::string& digest : blocks) (void)root.remove(storePath(digest));
  if (fetchedHere > 0) {
    downloaded.push_back(e.Path);
    received += fetchedHere;
  }
  return {};
}

}  // namespace orvane
