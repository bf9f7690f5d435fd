// Block lists: the rule that ties them to a manifest's large files (blocks.cpp), and
// what the engine's block download and progress counting need beside the methods of
// `installation` (blocks_obtain.cpp; the methods are declared with the record).
#pragma once

#include <memory>
#include <span>
#include <string>

#include "launcher/release.h"
#include "platform/error.h"
#include "platform/reader.h"

namespace orvane {

// Every file above kBlockSize, and no other, has a list of exactly its blocks' digests,
// and no file is above 4 GiB.
bool validBlocks(const manifest& m);

struct installation;  // launcher/install.h

// Counts what is read from a fetched body into the installation's `fetched` and
// reports progress; stops at once when the installation's context has ended.
struct countedReader : reader {
  std::unique_ptr<orvane::reader> source;
  installation* i = nullptr;
  std::string name;

  countedReader(std::unique_ptr<orvane::reader> s, installation* inst, std::string n)
      : source(std::move(s)), i(inst), name(std::move(n)) {}
  Result<std::size_t> read(std::span<char> buf) override;
};

}  // namespace orvane
