// A small module for testing the module base and the stand-in host: a few
// pins of every kind the base treats specially, and a record of every call the
// base routes to it.
#pragma once

#include <cstdint>
#include <vector>

#include "SEModule_base.h"

class TestModule : public SEModule_base {
 public:
  // Host pin indices with the default pin table. The GUI-only pin "Gui" is
  // described between In and Mode but takes no host index.
  enum Pin { PN_IN, PN_MODE, PN_OUT, PN_EXTRA };
  // Mode list: what the process routine does.
  enum Mode { MODE_COPY, MODE_SLEEPY, MODE_SCRIBBLE, MODE_ROGUE, MODE_HASTY, MODE_COUNT };
  // The member a description names as its value address.
  enum Member { M_NONE = -1, M_IN, M_GUI, M_MODE, M_OUT, M_EXTRA };

  struct Seen {
    std::vector<int32_t> described;      // DescribePin indices, in order
    std::vector<int32_t> status_pins;    // OnPinStatus, in order
    std::vector<int32_t> status_values;  // the pin's Status() as OnPinStatus saw it
    std::vector<int32_t> status_clocks;  // SampleClock() during OnPinStatus
    std::vector<float> in_values;        // In's ValueNow() at each of its statuses
    int32_t data_events = 0;
    int32_t data_time = 0, data_value = 0;
    int16_t data_value16 = 0;
    int32_t call_events = 0;
    int32_t resumes = 0;
    size_t statuses_at_resume = 0;  // status_pins.size() when OnResume last ran
    int32_t resume_argument = 0;
    int32_t host_commands = 0;
    int32_t host_command_value = 0, host_command_index = 0;
    void* host_command_ptr = nullptr;
    int32_t process_calls = 0;
    std::vector<const char*> hooks;  // the hooks the base called, in order
  };

  // The pin table every new object describes; tests may point it elsewhere.
  struct PinRow {
    const char* label;
    int32_t direction;
    int32_t datatype;
    uint32_t flags;
    Member member;
  };
  static const PinRow kDefaultPins[5];
  static const PinRow* s_pins;
  static int32_t s_pin_rows;
  static int32_t s_live_objects;
  // While set, CreateModule throws as a failed allocation would.
  static bool s_fail_creation;

  TestModule(HostCallback callback, int32_t host_value);
  ~TestModule() override;

  bool DescribePin(int32_t index, SEPinProperties* properties) override;
  void OnPinStatus(SEPin* pin) override;
  void OnResume() override;
  void OnResumeArgument(int32_t argument) override;
  void OnDataEvent(int32_t time_stamp, int32_t value, int16_t value16) override;
  void OnHostCommand(int32_t value, int32_t index, void* ptr) override;

  void ProcessCopy(int32_t start, int32_t count);
  void ProcessSleepy(int32_t start, int32_t count);
  void ProcessScribble(int32_t start, int32_t count);
  void ProcessRogue(int32_t start, int32_t count);
  void ProcessHasty(int32_t start, int32_t count);
  void Marker();  // the ET_CALL routine

  // The address of a member that a description can name, or null.
  void* MemberAddress(Member member);

  static const SEProcessEntry kProcess[MODE_COUNT];
  static constexpr uint32_t kSignature = 0x54455354;

  Seen seen;
  float* in = nullptr;
  float* out = nullptr;
  float* extra = nullptr;
  int16_t gui = 0;
  int16_t mode = 0;
};
