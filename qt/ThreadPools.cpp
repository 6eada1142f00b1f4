#include "qt/ThreadPools.hpp"

#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QThreadPool>

namespace korvel::qt {

namespace {

constexpr int utilityNice = 10;
// How long quitting waits for running work, for all pools together.
constexpr int quitWaitMilliseconds = 1000;

void lowerThisThread() {
  const auto thread = static_cast<id_t>(::gettid());
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, thread);
  if (errno == 0 && current < utilityNice)
    ::setpriority(PRIO_PROCESS, thread, utilityNice);
}

void release(std::unique_ptr<QThreadPool> &pool, const QDeadlineTimer &deadline) {
  if (!pool->waitForDone(static_cast<int>(deadline.remainingTime())))
    (void)pool.release(); // its destructor would wait for the running work
}

} // namespace

ThreadPools::ThreadPools()
    : userInitiated_(std::make_unique<QThreadPool>()), deviceActions_(std::make_unique<QThreadPool>()),
      utility_(std::make_unique<QThreadPool>()) {
  // Refreshes never overlap, so few threads serve the snapshot.
  userInitiated_->setMaxThreadCount(4);
  // A person clicking boot on several devices needs as many waits at once;
  // the bound keeps a flood of clicks from making threads without end, far
  // above the boots a machine can carry. Idle threads end after the pool's
  // expiry time.
  deviceActions_->setMaxThreadCount(maxDeviceActions);
  utility_->setMaxThreadCount(2);
}

ThreadPools::~ThreadPools() {
  userInitiated_->clear();
  deviceActions_->clear();
  utility_->clear();
  const QDeadlineTimer deadline(quitWaitMilliseconds);
  release(userInitiated_, deadline);
  release(deviceActions_, deadline);
  release(utility_, deadline);
}

void ThreadPools::run(app::Priority priority, std::function<void()> work) {
  switch (priority) {
  case app::Priority::utility:
    utility_->start([work = std::move(work)] {
      lowerThisThread();
      work();
    });
    return;
  case app::Priority::deviceAction:
    deviceActions_->start(std::move(work));
    return;
  case app::Priority::userInitiated:
    break;
  }
  userInitiated_->start(std::move(work));
}

void ThreadPools::waitForDone() {
  userInitiated_->waitForDone();
  deviceActions_->waitForDone();
  utility_->waitForDone();
}

} // namespace korvel::qt
