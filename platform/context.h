// Cancellation and deadlines for one run: a cancel flag, an optional deadline, and
// children that end no later than their parent.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/error.h"

namespace orvane {

// The two errors of a context; their category is neither the catalogue's nor the
// platform's, so no mapping mistakes them for anything else.
extern const Error errCanceled;
extern const Error errDeadline;

class context {
 public:
  using clock = std::chrono::steady_clock;

  // A context that nothing cancels and that has no deadline.
  static context background();

  // A child that ends at `deadline` (or earlier, with its parent).
  context withDeadline(clock::time_point deadline) const;
  context withTimeout(clock::duration timeout) const { return withDeadline(clock::now() + timeout); }
  // A child that can be cancelled on its own.
  context withCancel() const;

  // Cancels this context and every child of it. Safe from any thread.
  void cancel() const;

  // Empty while the context is live; errCanceled or errDeadline once it has ended.
  Error err() const;
  bool done() const { return static_cast<bool>(err()); }
  // The earliest deadline along the chain, if any.
  std::optional<clock::time_point> deadline() const;

  // What a blocked call asks to be woken by. While a registration lives, `wake` runs
  // once when this context or a parent of it is cancelled: on the cancelling thread,
  // or at once on this one when that has happened already. Ending the registration
  // waits for a `wake` that is running. A deadline wakes nobody: a call that waits
  // bounds its wait by deadline().
  class registration {
   public:
    struct waker;
    registration() = default;
    explicit registration(std::shared_ptr<waker> w) : w_(std::move(w)) {}
    registration(registration&&) noexcept = default;
    registration& operator=(registration&&) noexcept;
    ~registration();

   private:
    void reset();
    std::shared_ptr<waker> w_;
  };
  [[nodiscard]] registration onCancel(std::function<void()> wake) const;

 private:
  struct state;
  explicit context(std::shared_ptr<state> s) : s_(std::move(s)) {}
  std::shared_ptr<state> s_;
};

}  // namespace orvane
