/*
 * Runs queued jobs in order on one thread, which the first Run starts. Callers and thread share
 * one condition variable for both new and finished jobs, hence notify_all throughout.
 */
#include "engine/IoThread.h"

#include <utility>

namespace varnel {

IoThread::~IoThread() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

uint64_t IoThread::Run(std::function<bool()> job) {
  if (!thread_.joinable()) thread_ = std::thread(&IoThread::Serve, this);
  uint64_t number;
  {
    const std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    number = ++queued_;
  }
  changed_.notify_all();
  return number;
}

bool IoThread::WaitFor(uint64_t number) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this, number] { return done_ >= number || failure_; });
  // Clearing failure_ gives the exception to one waiter; later waits for that job or beyond return
  // false, because Serve also counts a throw in firstFalse_.
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  return firstFalse_ == 0 || firstFalse_ > number;
}

void IoThread::Serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
    if (quit_) return;
    std::function<bool()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    bool succeeded = false;
    std::exception_ptr failure;
    try {
      succeeded = job();
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    ++done_;
    // Jobs run in queue order, so done_ is now this job's own number.
    if (!succeeded && firstFalse_ == 0) firstFalse_ = done_;
    if (failure) {
      failure_ = failure;
      // If job 2 throws with 3 and 4 queued, done_ goes from 2 to 4, so a wait for job 4 still
      // wakes.
      done_ += jobs_.size();  // the jobs behind one that threw are not run
      jobs_.clear();
    }
    changed_.notify_all();
  }
}

}  // namespace varnel
