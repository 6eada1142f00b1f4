#pragma once
// MainThread on the Qt event loop: tasks are queued events of a context
// object living on the main thread. Posting is safe from any thread, also
// after the queue is gone (the task is then dropped).
#include <functional>
#include <memory>

#include "app/Platform.hpp"

class QObject;

namespace korvel::qt {

class MainThreadQueue : public app::MainThread {
public:
  MainThreadQueue();
  ~MainThreadQueue() override;
  void post(std::function<void()> task) override;

  // A poster that stays valid after this queue is destroyed, for work that
  // may outlive the desktop.
  std::shared_ptr<app::MainThread> handle() const;

  // A poster that lives until the process ends, for background work that a
  // quitting desktop leaves running (a slow tool) and that posts afterwards.
  app::MainThread &lastingPoster() const;

private:
  struct Target;
  std::unique_ptr<QObject> context_;
  std::shared_ptr<Target> target_;
};

} // namespace korvel::qt
