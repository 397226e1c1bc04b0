#include "InterruptCleanup.h"

#include <csignal>
#include <cstring>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

constexpr int kSlots = 8;
constexpr size_t kPathBytes = 4096;

// Written only with the signals held back; read by the handler.
struct Slot {
  volatile sig_atomic_t used = 0;
  // The process that registered the path: a child forked afterwards (the
  // validator runs checks in children) inherits the table but owns no file.
  int owner = 0;
  char path[kPathBytes] = {};
};
Slot g_slots[kSlots];

#if !defined(_WIN32)
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void RemoveAndRaise(int signal_number) {
  InterruptCleanup::RemoveAll();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  // Delivered with the default action once this handler returns and the
  // signal is no longer blocked.
  raise(signal_number);
}

void InstallOnce() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int signal_number : kSignals) {
    struct sigaction previous {};
    if (sigaction(signal_number, nullptr, &previous) != 0) continue;
    // A signal the caller chose to ignore (nohup) stays ignored, and a
    // handler someone else installed is left alone.
    if (previous.sa_handler != SIG_DFL || (previous.sa_flags & SA_SIGINFO) != 0) continue;
    struct sigaction action {};
    action.sa_handler = &RemoveAndRaise;
    sigemptyset(&action.sa_mask);
    for (int other : kSignals) sigaddset(&action.sa_mask, other);
    sigaction(signal_number, &action, nullptr);
  }
}
#endif

}  // namespace

void InterruptCleanup::RemoveAll() {
#if !defined(_WIN32)
  const int self = static_cast<int>(getpid());
  for (Slot& slot : g_slots) {
    if (slot.used && slot.owner == self) unlink(slot.path);
  }
#endif
}

int InterruptCleanup::Add(const std::string& path) {
  if (path.size() >= kPathBytes) return -1;
  Hold hold;
  for (int i = 0; i < kSlots; ++i) {
    Slot& slot = g_slots[i];
    if (slot.used) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
#if !defined(_WIN32)
    slot.owner = static_cast<int>(getpid());
    InstallOnce();
#endif
    slot.used = 1;
    return i;
  }
  return -1;
}

void InterruptCleanup::Remove(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  Hold hold;
  g_slots[slot].used = 0;
}

#if defined(_WIN32)
InterruptCleanup::Hold::Hold() {}
InterruptCleanup::Hold::~Hold() {}
#else
InterruptCleanup::Hold::Hold() {
  sigset_t held;
  sigemptyset(&held);
  for (int signal_number : kSignals) sigaddset(&held, signal_number);
  sigprocmask(SIG_BLOCK, &held, &m_saved);
}
InterruptCleanup::Hold::~Hold() {
  sigprocmask(SIG_SETMASK, &m_saved, nullptr);
}
#endif
