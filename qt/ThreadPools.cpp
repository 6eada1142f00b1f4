#include "qt/ThreadPools.hpp"

#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>

#include <QThreadPool>

namespace korvel::qt {

namespace {

constexpr int utilityNice = 10;

void lowerThisThread() {
  const auto thread = static_cast<id_t>(::gettid());
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, thread);
  if (errno == 0 && current < utilityNice)
    ::setpriority(PRIO_PROCESS, thread, utilityNice);
}

void release(std::unique_ptr<QThreadPool> &pool) {
  pool->clear();
  if (!pool->waitForDone(1000))
    (void)pool.release(); // its destructor would wait for the running work
}

} // namespace

ThreadPools::ThreadPools()
    : userInitiated_(std::make_unique<QThreadPool>()), utility_(std::make_unique<QThreadPool>()) {
  userInitiated_->setMaxThreadCount(4);
  utility_->setMaxThreadCount(2);
}

ThreadPools::~ThreadPools() {
  release(userInitiated_);
  release(utility_);
}

void ThreadPools::run(app::Priority priority, std::function<void()> work) {
  if (priority == app::Priority::utility)
    utility_->start([work = std::move(work)] {
      lowerThisThread();
      work();
    });
  else
    userInitiated_->start(std::move(work));
}

void ThreadPools::waitForDone() {
  userInitiated_->waitForDone();
  utility_->waitForDone();
}

} // namespace korvel::qt
