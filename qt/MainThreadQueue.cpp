#include "qt/MainThreadQueue.hpp"

#include <mutex>
#include <vector>

#include <QMetaObject>
#include <QObject>

namespace korvel::qt {

struct MainThreadQueue::Target : app::MainThread {
  std::mutex mutex;
  QObject *context = nullptr; // null once the queue is gone

  void post(std::function<void()> task) override {
    std::lock_guard lock(mutex);
    if (context)
      QMetaObject::invokeMethod(context, std::move(task), Qt::QueuedConnection);
  }
};

MainThreadQueue::MainThreadQueue()
    : context_(std::make_unique<QObject>()), target_(std::make_shared<Target>()) {
  target_->context = context_.get();
}

MainThreadQueue::~MainThreadQueue() {
  std::lock_guard lock(target_->mutex);
  target_->context = nullptr;
}

void MainThreadQueue::post(std::function<void()> task) { target_->post(std::move(task)); }

std::shared_ptr<app::MainThread> MainThreadQueue::handle() const { return target_; }

app::MainThread &MainThreadQueue::lastingPoster() const {
  // Never freed, not even by exit(): threads left running may post while
  // static objects are destroyed.
  static std::mutex mutex;
  static auto *kept = new std::vector<std::shared_ptr<Target>>();
  std::lock_guard lock(mutex);
  kept->push_back(target_);
  return *target_;
}

} // namespace korvel::qt
