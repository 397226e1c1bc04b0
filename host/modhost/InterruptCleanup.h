// Removes unfinished temporary files when the process is stopped by SIGINT,
// SIGTERM or SIGHUP. The handler only unlinks the paths registered here (held
// in fixed storage, prepared before the file is created) and raises the signal
// again with its default action, so the process still ends as it would have.
// Windows has no such signals; there the calls only keep the bookkeeping.
#pragma once

#include <string>

#if !defined(_WIN32)
#include <signal.h>
#endif

class InterruptCleanup {
 public:
  // Registers a path; returns its slot, or -1 when all slots are taken or the
  // path is too long (the file is then merely not removed on a signal).
  static int Add(const std::string& path);
  static void Remove(int slot);
  // Unlinks every registered path of this process now; async-signal-safe, for
  // the crash guard's handler.
  static void RemoveAll();

  // Holds the three signals back while it lives, so that a file is created and
  // registered, or put in place and unregistered, as one step.
  class Hold {
   public:
    Hold();
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

#if !defined(_WIN32)
   private:
    sigset_t m_saved;
#endif
  };
};
