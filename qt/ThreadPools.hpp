#pragma once
// Background on two thread pools, one per priority. Utility work runs on
// threads that lower their own scheduling priority, and so do the programs
// they start.
#include <functional>
#include <memory>

#include "app/Platform.hpp"

class QThreadPool;

namespace korvel::qt {

class ThreadPools : public app::Background {
public:
  ThreadPools();
  // Drops work not yet started and waits briefly for running work; work
  // that runs on (a slow outside tool) is left to end with the process.
  ~ThreadPools() override;
  void run(app::Priority priority, std::function<void()> work) override;

  // Waits until all work is done; for tests.
  void waitForDone();

private:
  std::unique_ptr<QThreadPool> userInitiated_;
  std::unique_ptr<QThreadPool> utility_;
};

} // namespace korvel::qt
