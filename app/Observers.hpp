#pragma once
// The callback list a model notifies its views through. A Subscription ends
// the link when it is destroyed; it holds the list weakly, so the model may
// go first. Main thread only.
#include <functional>
#include <list>
#include <memory>
#include <utility>
#include <vector>

namespace korvel::app {

class Subscription {
public:
  Subscription() = default;
  Subscription(Subscription &&) noexcept = default;
  Subscription &operator=(Subscription &&other) noexcept {
    if (this != &other) {
      reset();
      cancel_ = std::move(other.cancel_);
    }
    return *this;
  }
  Subscription(const Subscription &) = delete;
  Subscription &operator=(const Subscription &) = delete;
  ~Subscription() { reset(); }

  void reset() {
    if (cancel_)
      std::exchange(cancel_, nullptr)();
  }

private:
  friend class Observers;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  std::function<void()> cancel_;
};

class Observers {
public:
  [[nodiscard]] Subscription subscribe(std::function<void()> onChanged) {
    auto entry = std::make_shared<std::function<void()>>(std::move(onChanged));
    entries_->push_back(entry);
    std::weak_ptr<List> list = entries_;
    std::weak_ptr<std::function<void()>> weakEntry = entry;
    return Subscription([list, weakEntry] {
      auto l = list.lock();
      auto e = weakEntry.lock();
      if (l && e)
        l->remove(e);
    });
  }

  // Calls every subscriber; one that unsubscribes (or subscribes another)
  // meanwhile does not disturb the iteration.
  void notify() const {
    std::vector<std::weak_ptr<std::function<void()>>> current(entries_->begin(), entries_->end());
    for (const auto &weak : current) {
      auto entry = weak.lock();
      if (!entry)
        continue;
      bool stillSubscribed = false;
      for (const auto &e : *entries_)
        stillSubscribed = stillSubscribed || e == entry;
      if (stillSubscribed)
        (*entry)();
    }
  }

private:
  using List = std::list<std::shared_ptr<std::function<void()>>>;
  std::shared_ptr<List> entries_ = std::make_shared<List>();
};

} // namespace korvel::app
