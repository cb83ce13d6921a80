// A thread of its own that runs jobs one after another, in the order they
// were handed over, so that their owner can go on with its work while the
// jobs wait on the disk.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace varnel {

class IoThread {
 public:
  IoThread() = default;
  IoThread(const IoThread&) = delete;
  IoThread& operator=(const IoThread&) = delete;
  // Lets a job that is running finish; the ones not started are dropped.
  ~IoThread();

  // Queues `job` behind the others (the thread starts on first use);
  // returns its number, counting from 1. A job returns false when it did
  // not do all it should.
  uint64_t Run(std::function<bool()> job);

  // Waits until job `number` and every one before it have run; false when
  // one of them returned false. Rethrows what a job threw (after which no
  // further job runs). Job 0 is no job.
  bool WaitFor(uint64_t number);

  bool WaitForAll() { return WaitFor(queued_); }

 private:
  void Serve();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<bool()>> jobs_;
  uint64_t queued_ = 0;       // jobs handed over
  uint64_t done_ = 0;         // jobs run (or dropped after one threw)
  uint64_t firstFalse_ = 0;  // the first job that returned false; 0 for none
  bool quit_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace varnel
