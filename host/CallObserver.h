// Watches the process calls of one hosted module object. The host hands an
// observer, when it takes it on (HostedModule::AddObserver), its pins as they
// are laid out; then, just before and just after each process call, the
// state of the host and the module; the time the call took when the observer
// asks for it; and the faults it finds in the module's block or bound routine
// whenever the module calls back. An observer reads nothing else of the host.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class HostBuffers;

// The pins the host holds, as an observer sees them; every pointer stays
// valid for the host's life.
struct ObservedPins {
  struct Audio {
    int32_t pin = -1;
    std::string label;
    float* buffer = nullptr;  // one block
    bool input = false;
    // In place: an output that writes an input's buffer, or an input whose
    // buffer an output writes.
    bool shared = false;
  };
  struct List {
    int32_t pin = -1;
    std::string label;
    int16_t* member = nullptr;  // the module object's member
  };
  int32_t block_size = 0;
  std::vector<Audio> audio;              // the audio pins, in pin order
  std::vector<List> lists;               // the list pins that have a member
  const HostBuffers* buffers = nullptr;  // all of them, with their guard zones
};

// The host and the module at one moment: around a call of samples
// [start, start + count), or when the observer is taken on (count 0).
struct CallState {
  int32_t start = 0;
  int32_t count = 0;
  int64_t clock = 0;                    // the host's clock: samples processed since open
  const void* process_entry = nullptr;  // the module's current routine
  bool routine_selected = false;        // one of the module's own, not the base's empty one
  int64_t process_changes = 0;          // HC_PROCESS_CHANGED so far
  const std::vector<std::string>* violations = nullptr;  // protocol faults so far, one line each
};

class CallObserver {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~CallObserver() = default;
  // The host's pins and its state when it takes the observer on.
  virtual void Attach(const ObservedPins&, const CallState&) {}
  virtual void BeforeCall(const CallState& call) = 0;
  virtual void AfterCall(const CallState& call) = 0;
  // True: the host times each call, with nothing but the call between the
  // two readings of the clock, and hands the time to CallTime.
  virtual bool TimesCalls() const { return false; }
  virtual void CallTime(Clock::duration) {}
  // A callback of the module found its block or bound routine out of order
  // (HostBlock::CallbackFault); the host's text of it.
  virtual void CallbackFault(const std::string&) {}
};
