#pragma once
// Background on three thread pools, one per priority, so that work of one
// priority never waits behind work of another. Snapshots keep a small pool
// of their own; device actions get a thread each, since a boot may wait
// minutes for its tool; utility work runs on threads that lower their own
// scheduling priority, and so do the programs they start.
#include <functional>
#include <memory>

#include "app/Platform.hpp"

class QThreadPool;

namespace korvel::qt {

class ThreadPools : public app::Background {
public:
  // Device actions that run at once; more wait for one of them to end.
  static constexpr int maxDeviceActions = 64;

  ThreadPools();
  // Drops work not yet started and waits briefly for running work; work
  // that runs on (a slow outside tool) is left to end with the process.
  ~ThreadPools() override;
  void run(app::Priority priority, std::function<void()> work) override;

  // Waits until all work is done; for tests.
  void waitForDone();

private:
  std::unique_ptr<QThreadPool> userInitiated_;
  std::unique_ptr<QThreadPool> deviceActions_;
  std::unique_ptr<QThreadPool> utility_;
};

} // namespace korvel::qt
