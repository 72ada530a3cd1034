// Makes a file durable while it is written. A file the tool renames into
// place is first flushed to the disk (fsync), and the flush of a large
// report takes as long as writing it out: on a run that writes 70 MB it was
// a seventh of the run. A WriteBehind flushes the file's data (fdatasync)
// from a thread of its own each time kWriteBehindBytes more of it have
// reached the system, so that the last flush waits only for the rest.
//
// The thread only flushes: it never writes, and the file's owner writes,
// closes and renames as before, after stop(). A failed flush is kept and
// given by stop(), since the system reports a write-back error to one flush
// only and the owner's own flush may then succeed.
#ifndef VORNKAPE_BASE_WRITE_BEHIND_H_
#define VORNKAPE_BASE_WRITE_BEHIND_H_

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <thread>

constexpr off_t kWriteBehindBytes = 8 * 1024 * 1024;

class WriteBehind {
 public:
  // flush makes a file's data durable as fdatasync does (tests give their
  // own), each time every more bytes have reached the system.
  using Flush = int (*)(int fd);
  explicit WriteBehind(Flush flush = defaultFlush,
                       off_t every = kWriteBehindBytes)
      : flush_(flush), every_(every) {}
  // Stops the thread when it runs.
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // Starts flushing the data of fd, a regular file open for writing, as it
  // grows; fd stays open until stop(). Without a thread to be had, nothing
  // runs and the owner's own flush does it all.
  void start(int fd);

  // Stops the thread (waiting for a flush under way) and returns the errno
  // of the first flush that failed, or 0. Nothing happens when it does not
  // run.
  int stop();

 private:
  static int defaultFlush(int fd);
  void run();

  const Flush flush_;
  const off_t every_;
  int fd_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by mutex_
  int error_ = 0;          // guarded by mutex_
};

#endif  // VORNKAPE_BASE_WRITE_BEHIND_H_
