// Plays a fuzz input (FuzzProgram's format) on a module object through the
// stand-in host, with every call checked (CallChecker and the deliverable's
// model), every status the module answers compared with the model's, every
// event and host command checked to change nothing, and checks that closing
// the object gives back the memory it took.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CallChecker.h"
#include "FuzzInput.h"
#include "HostedModule.h"
#include "ModuleLibrary.h"
#include "ModuleModel.h"

class FuzzPlayer {
 public:
  enum Deliverable { DV_SHIFTER, DV_LIMITER };
  // Bounds that keep one input short: samples processed, process calls, and
  // floats the checks touch: room for several passes through the shifter's
  // delay line (65536 samples) or blocks of 65536; the rest keeps the
  // fuzzer's pace up.
  static constexpr int64_t kMaxSamples = 1 << 19;
  static constexpr int64_t kMaxCalls = 1 << 14;
  static constexpr int64_t kMaxWork = int64_t(1) << 25;

  // Plays the input from open to close; returns what went wrong (empty: nothing).
  static std::vector<std::string> Play(const ModuleLibrary& library, Deliverable deliverable,
                                       const uint8_t* data, size_t size);
  // The library file of a deliverable, as the build names it.
  static const char* FileName(Deliverable deliverable);

 private:
  FuzzPlayer(const ModuleLibrary& library, Deliverable deliverable, FuzzInput& input,
             const HostOptions& options);
  // The host an input asks for: the header's sample rate, block size and ways.
  static HostOptions HostFor(FuzzInput& input);
  void PlayAll();
  void SendEvent(uint8_t kind, uint32_t a, uint32_t b);
  void HostCommand(bool binding, uint16_t index, uint16_t value);
  void Step();
  bool Done() const;
  float ReadValue(int32_t pin);
  HostedModule::Signal ReadSignal(int32_t pin);
  void Deliver(int32_t pin, int32_t status);
  void RunSamples(int64_t n, int32_t max_call);
  void Range(int32_t pin, double* lo, double* hi) const;

  FuzzInput& m_input;
  HostedModule m_host;
  std::unique_ptr<ModuleModel> m_model;
  std::unique_ptr<CallChecker> m_checker;
  int64_t m_samples = 0;
  std::vector<std::string> m_failures;
};
