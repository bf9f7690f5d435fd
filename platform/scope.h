// Work that runs when a scope ends, on every way out: the release of what a function
// holds without an owner of its own (a root kept open for a call, the slots and gate of
// one preparation), in the reverse order of the guards' making.
#pragma once

#include <utility>

namespace orvane {

template <class F>
class [[nodiscard]] scopeExit {
 public:
  explicit scopeExit(F f) : f_(std::move(f)) {}
  ~scopeExit() { f_(); }
  scopeExit(const scopeExit&) = delete;
  scopeExit& operator=(const scopeExit&) = delete;

 private:
  F f_;
};

}  // namespace orvane
