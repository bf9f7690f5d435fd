/*
 * Contexts form a chain of shared states linked from child to parent. Cancelling sets one flag,
 * and children notice it by walking up the chain, so no list of children is kept. Wake-ups take
 * the other direction: onCancel enters one waker in the list of each state from the context up to
 * the root, cancel fires a copy of its own state's list, and ending the registration takes the
 * waker out again.
 */
#include "platform/context.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace orvane {

namespace {
class contextCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "orvane.context"; }
  std::string message(int value) const override {
    return value == 1 ? "context canceled" : "context deadline exceeded";
  }
};
const contextCategory& category() {
  static const contextCategory c;
  return c;
}

// Guards every context's list of wakers; held only to change or copy a list.
std::mutex& listsMutex() {
  static std::mutex m;
  return m;
}
}  // namespace

const Error errCanceled{std::error_code(1, category())};
const Error errDeadline{std::error_code(2, category())};

struct context::registration::waker {
  std::mutex m;  // held while `wake` runs, so that an ending registration waits for it
  std::function<void()> wake;
  bool used = false;  // ran, or its registration ended
  // Weak, since the lists of these states own the waker; strong links both ways would keep both
  // alive.
  std::vector<std::weak_ptr<context::state>> on;

  void fire() {
    const std::lock_guard lock(m);
    if (used) return;
    used = true;
    wake();
  }
};

struct context::state {
  std::shared_ptr<state> parent;
  std::optional<clock::time_point> deadline;
  std::atomic<bool> canceled{false};
  std::vector<std::shared_ptr<registration::waker>> wakers;  // under listsMutex()
};

context context::background() { return context(std::make_shared<state>()); }

context context::withDeadline(clock::time_point deadline) const {
  auto child = std::make_shared<state>();
  child->parent = s_;
  child->deadline = deadline;
  return context(std::move(child));
}

context context::withCancel() const {
  auto child = std::make_shared<state>();
  child->parent = s_;
  return context(std::move(child));
}

void context::cancel() const {
  // The flag is set before the list is copied, while onCancel lists its waker before it checks the
  // flag, so a race between the two cannot lose the wake.
  s_->canceled.store(true, std::memory_order_release);
  std::vector<std::shared_ptr<registration::waker>> woken;
  {
    const std::lock_guard lock(listsMutex());
    woken = s_->wakers;
  }
  // Fired outside listsMutex(), so a wake may itself call onCancel.
  for (const auto& w : woken) w->fire();
}

Error context::err() const {
  bool late = false;
  const auto now = clock::now();
  for (const state* s = s_.get(); s != nullptr; s = s->parent.get()) {
    if (s->canceled.load(std::memory_order_acquire)) return errCanceled;
    // Only noted, because a cancel further up takes precedence: a child past its deadline under a
    // cancelled parent reports errCanceled.
    if (s->deadline && now >= *s->deadline) late = true;
  }
  return late ? errDeadline : Error();
}

std::optional<context::clock::time_point> context::deadline() const {
  std::optional<clock::time_point> earliest;
  for (const state* s = s_.get(); s != nullptr; s = s->parent.get()) {
    // A parent due in 5 s caps a child due in 10 s.
    if (s->deadline && (!earliest || *s->deadline < *earliest)) earliest = s->deadline;
  }
  return earliest;
}

context::registration context::onCancel(std::function<void()> wake) const {
  auto w = std::make_shared<registration::waker>();
  w->wake = std::move(wake);
  {
    // On every context of the chain, since a cancel of any of them ends this one.
    const std::lock_guard lock(listsMutex());
    for (std::shared_ptr<state> s = s_; s != nullptr; s = s->parent) {
      s->wakers.push_back(w);
      w->on.push_back(s);
    }
  }
  // A cancel before the registration was complete has found nothing to wake.
  if (err() == errCanceled) w->fire();
  return registration(std::move(w));
}

context::registration& context::registration::operator=(registration&& o) noexcept {
  if (this != &o) {
    reset();
    w_ = std::move(o.w_);
  }
  return *this;
}

context::registration::~registration() { reset(); }

void context::registration::reset() {
  if (!w_) return;
  {
    // Waits out a running wake, so a wake must not end its own registration: the mutex is not
    // recursive.
    const std::lock_guard lock(w_->m);
    w_->used = true;
  }
  {
    const std::lock_guard lock(listsMutex());
    for (const auto& weak : w_->on) {
      if (auto s = weak.lock()) std::erase(s->wakers, w_);
    }
  }
  w_.reset();
}

}  // namespace orvane
