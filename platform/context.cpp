#include "platform/context.h"

#include <atomic>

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
}  // namespace

const Error errCanceled{std::error_code(1, category())};
const Error errDeadline{std::error_code(2, category())};

struct context::state {
  std::shared_ptr<state> parent;
  std::optional<clock::time_point> deadline;
  std::atomic<bool> canceled{false};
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

void context::cancel() const { s_->canceled.store(true, std::memory_order_release); }

Error context::err() const {
  bool late = false;
  const auto now = clock::now();
  for (const state* s = s_.get(); s != nullptr; s = s->parent.get()) {
    if (s->canceled.load(std::memory_order_acquire)) return errCanceled;
    if (s->deadline && now >= *s->deadline) late = true;
  }
  return late ? errDeadline : Error();
}

std::optional<context::clock::time_point> context::deadline() const {
  std::optional<clock::time_point> earliest;
  for (const state* s = s_.get(); s != nullptr; s = s->parent.get()) {
    if (s->deadline && (!earliest || *s->deadline < *earliest)) earliest = s->deadline;
  }
  return earliest;
}

}  // namespace orvane
