/*
 * Keeps one process-wide stage pointer and an optional listener, which Set calls on its own thread
 * after storing the new stage.
 */
#include "ModuleStage.h"

#include <atomic>

namespace {

// Constant-initialised and lock-free, so that a signal handler may read them.
std::atomic<const char*> g_stage{"start"};
std::atomic<ModuleStage::Listener> g_listener{nullptr};

}  // namespace

void ModuleStage::Set(const char* stage) {
  // Compares addresses, not text, so repeating the same constant does not notify again.
  if (g_stage.exchange(stage, std::memory_order_relaxed) == stage) return;
  const Listener listener = g_listener.load(std::memory_order_relaxed);
  if (listener != nullptr) listener(stage);
}

const char* ModuleStage::Current() {
  return g_stage.load(std::memory_order_relaxed);
}

void ModuleStage::SetListener(Listener listener) {
  g_listener.store(listener, std::memory_order_relaxed);
}
