// A thread of its own that runs one job at a time for its owner, so that the
// owner can go on with its work while the job waits on the disk.
#pragma once

#include <condition_variable>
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
  // Lets a job that is running finish; one not started yet is dropped.
  ~IoThread();

  // Starts `job` on the thread (started on first use); the job before it
  // must have been waited for.
  void Run(std::function<void()> job);

  // Waits until the job has run; rethrows what it threw. Returns at once
  // when there is no job.
  void Wait();

 private:
  void Serve();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> job_;  // set while a job waits to start
  bool busy_ = false;          // from Run until the job has run
  bool quit_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace varnel
