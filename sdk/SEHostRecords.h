// The binary interface between the host and a module library.
//
// The host is a 32-bit x86 Windows program. On that target every record below
// is little-endian with 32-bit pointers, every field 4 bytes wide and 4-byte
// aligned, and every function (exported or passed by address) is cdecl:
// arguments pushed last to first, the caller removes them. The static_asserts
// right under each record fix its size and offsets on every 32-bit build.
//
// The same records also compile on x86-64 for the stand-in host and the tests.
// There pointers and pointer-sized results use the natural 64-bit width, so the
// sizes and offsets differ and are not checked; nothing 64-bit talks to the
// real host.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef NDEBUG
#error "consistency checks stay active in every build: compile without NDEBUG"
#endif

#if defined(_WIN32) && defined(__i386__)
#define SE_CDECL __cdecl
#else
#define SE_CDECL
#endif

#if UINTPTR_MAX == 0xFFFFFFFFu
#define SE_ABI_32 1
#else
#define SE_ABI_32 0
#endif

struct SEModuleHostBlock;
struct SEGUIHostBlock;
struct ModuleEvent;

// Called by a module object (or GUI object) to ask its host something. The
// first argument is the caller's host-facing block, as makeModule returned it.
// The result is pointer-sized because some opcodes answer with an address.
// A module calls it only from inside a call the host made into that object.
using HostCallback = intptr_t(SE_CDECL*)(void* block, int32_t opcode, int32_t index, int32_t value,
                                         void* ptr, float opt);

// Entries stored in a module's host-facing block. The host calls them one at a
// time per object, never from inside another call into the same object.
// Dispatch call: every request (MD_*); the host must not use the block after
// MD_CLOSE.
using SEDispatchEntry = intptr_t(SE_CDECL*)(SEModuleHostBlock* block, int32_t opcode, int32_t index,
                                            int32_t value, void* ptr, float opt);
// Process routine: processes sample positions start .. start + count - 1 of
// every pin buffer, count at least 1; called between events, after open.
using SEProcessEntry = void(SE_CDECL*)(void* module_object, int32_t start, int32_t count);
// Event: one timed event at the current sample clock, between process calls.
using SEEventEntry = void(SE_CDECL*)(void* module_object, ModuleEvent* event);
// A routine named by an ET_CALL event: called from inside that event.
using SECallEntry = void(SE_CDECL*)(void* module_object);
// The GUI object's single entry.
using SEGuiDispatchEntry = intptr_t(SE_CDECL*)(SEGUIHostBlock* block, int32_t opcode, int32_t index,
                                               int32_t value, void* ptr, float last);

// Exported functions (undecorated cdecl names).
extern "C" {
using GetModulePropertiesFn = int32_t(SE_CDECL*)(int32_t module_index, struct ModuleProperties*);
using MakeModuleFn = void*(SE_CDECL*)(int32_t module_index, int32_t module_kind,
                                      HostCallback callback, int32_t host_value);
}

// Module kinds that makeModule creates.
enum : int32_t { MK_SIGNAL = 1, MK_GUI = 2 };

// Pin directions. Everything but DR_OUT counts as an input.
enum : int32_t { DR_IN = 0, DR_OUT = 1 };

// Pin datatype codes (the host's numbering). Only DT_LIST and DT_FSAMPLE are
// used by this system's pins; the others matter only for a pin's own storage.
enum : int32_t { DT_LIST = 0, DT_BYTE = 4, DT_FSAMPLE = 5, DT_INT = 6, DT_WORD = 8 };

// Pin flags.
enum : uint32_t {
  IO_REPEATING = 0x8,           // last described pin repeats up to the host's pin count
  IO_PRIVATE = 0x100,           // consistency check only
  IO_AUDIO_HINT = 0x200,        // passed to the host unchanged; no module code tests it
  IO_UI_COMMUNICATION = 0x400,  // GUI-side pin: no SEPin unless IO_UI_DSP_SHARED too
  IO_UI_DSP_SHARED = 0x8000,    // GUI-side pin that the signal side binds all the same
  IO_PATCH_STORE = 0x10000,     // consistency check only
};

// Pin status, in both directions.
enum : int32_t { STATUS_STOP = 0, STATUS_ONCE = 1, STATUS_RUN = 2 };

// Event types.
enum : int32_t { ET_PIN_STATUS = 0, ET_DATA = 2, ET_CALL = 21 };

// Dispatcher opcodes the host sends to a module object.
enum : int32_t {
  MD_OPEN = 0,
  MD_CLOSE = 1,
  MD_SET_SAMPLE_RATE = 2,
  MD_SET_BLOCK_SIZE = 3,
  MD_DESCRIBE_PIN = 6,
  MD_RESUME = 8,
  MD_HOST_COMMAND = 12,
  MD_PROCESS_BINDING = 13,
};

// Host-callback opcodes a module object uses. Each says from where the module
// may call it: from a process routine, from an event (the event entry, which
// runs OnPinStatus), from a dispatch call (open, resume, ...), or from any of
// them. The host answers every opcode from every place; these are the places
// the modules rely on.
enum : int32_t {
  // An event or a dispatch call. index pin, value status, ptr = clock at which
  // it applies.
  HC_PIN_STATUS = 0,
  // Any call. -> clock of the sample about to be processed.
  HC_SAMPLE_CLOCK = 3,
  // A dispatch call (open, while the pins are bound). index pin -> address of
  // its float buffer, which stays put while the object exists.
  HC_PIN_BUFFER = 7,
  // An event or a dispatch call. index pin -> clock that element 0 of its
  // buffer stands for.
  HC_BUFFER_CLOCK = 8,
  // A process routine. The output holds still; the host may stop calling the
  // process entry until it resumes the object (MD_RESUME).
  HC_SLEEP = 10,
  // A dispatch call (open). -> number of pins the host holds for this object.
  HC_PIN_COUNT = 14,
  // An event or a dispatch call, never a process routine. process_entry has
  // changed; the host calls the new routine from the next process call on.
  HC_PROCESS_CHANGED = 22,
};

// Written by getModuleProperties. The host owns the record; the module writes
// id, name, help and interface_version and leaves the rest as supplied. The
// texts are library constants, valid while the library is loaded.
struct ModuleProperties {
  const char* id;             // first identifier text
  const char* name;           // second identifier text
  const char* help;           // help text, lines separated by '\n'
  int32_t host_field_12;      // not written by the module
  int32_t host_field_16;      // not written by the module
  int32_t interface_version;  // 2230
};
#if SE_ABI_32
static_assert(sizeof(ModuleProperties) == 24);
static_assert(offsetof(ModuleProperties, id) == 0);
static_assert(offsetof(ModuleProperties, name) == 4);
static_assert(offsetof(ModuleProperties, help) == 8);
static_assert(offsetof(ModuleProperties, host_field_12) == 12);
static_assert(offsetof(ModuleProperties, host_field_16) == 16);
static_assert(offsetof(ModuleProperties, interface_version) == 20);
#endif

// One pin's description, filled by the module's DescribePin.
struct SEPinProperties {
  void* value_address;       // module member: float* for DT_FSAMPLE, int16_t for DT_LIST
  int32_t direction;         // DR_IN or DR_OUT
  int32_t datatype;          // DT_*
  const char* label;         // name the host shows
  const char* default_text;  // default as text, or null
  const char* type_detail;   // "hi,lo,hi,lo" range, or list items "A,B" / "On=1,Off=0", or null
  uint32_t flags;            // IO_*
  int32_t reserved;          // written by no module
};
#if SE_ABI_32
static_assert(sizeof(SEPinProperties) == 32);
static_assert(offsetof(SEPinProperties, value_address) == 0);
static_assert(offsetof(SEPinProperties, direction) == 4);
static_assert(offsetof(SEPinProperties, datatype) == 8);
static_assert(offsetof(SEPinProperties, label) == 12);
static_assert(offsetof(SEPinProperties, default_text) == 16);
static_assert(offsetof(SEPinProperties, type_detail) == 20);
static_assert(offsetof(SEPinProperties, flags) == 24);
static_assert(offsetof(SEPinProperties, reserved) == 28);
#endif

// {routine, 0, 0}: a routine address as the host stores and calls it.
struct SEBoundRoutine {
  SEProcessEntry routine;
  uint32_t zero_4;
  uint32_t zero_8;
};
#if SE_ABI_32
static_assert(sizeof(SEBoundRoutine) == 12);
static_assert(offsetof(SEBoundRoutine, routine) == 0);
static_assert(offsetof(SEBoundRoutine, zero_4) == 4);
static_assert(offsetof(SEBoundRoutine, zero_8) == 8);
#endif

// The block the host sees for a module object; makeModule returns its address
// and the host hands it back to every dispatch call. The host must not use it
// after the close request.
struct SEModuleHostBlock {
  uint32_t signature;              // host-defined constant, one per deliverable
  int32_t layout_version;          // 1
  int32_t host_value;              // makeModule's fourth argument, never used by the module
  void* module_object;             // first argument of the process and event entries
  uint32_t zero_16;                // 0
  SEDispatchEntry dispatch_entry;  // every request
  SEProcessEntry process_entry;    // current process routine; changes after HC_PROCESS_CHANGED
  SEEventEntry event_entry;        // timed events
  uint32_t zero_32[4];             // 0
};
#if SE_ABI_32
static_assert(sizeof(SEModuleHostBlock) == 48);
static_assert(offsetof(SEModuleHostBlock, signature) == 0);
static_assert(offsetof(SEModuleHostBlock, layout_version) == 4);
static_assert(offsetof(SEModuleHostBlock, host_value) == 8);
static_assert(offsetof(SEModuleHostBlock, module_object) == 12);
static_assert(offsetof(SEModuleHostBlock, zero_16) == 16);
static_assert(offsetof(SEModuleHostBlock, dispatch_entry) == 20);
static_assert(offsetof(SEModuleHostBlock, process_entry) == 24);
static_assert(offsetof(SEModuleHostBlock, event_entry) == 28);
static_assert(offsetof(SEModuleHostBlock, zero_32) == 32);
#endif

// Answer of MD_PROCESS_BINDING: one per library, rewritten by every answer, so
// the host must read it before asking another object of the same library.
struct ProcessBindingInfo {
  int32_t one;              // 1
  int32_t binding_size;     // 12, sizeof(SEBoundRoutine) on the host
  SEBoundRoutine* binding;  // the answering module's current binding
  int32_t zero_12;          // 0
};
#if SE_ABI_32
static_assert(sizeof(ProcessBindingInfo) == 16);
static_assert(offsetof(ProcessBindingInfo, one) == 0);
static_assert(offsetof(ProcessBindingInfo, binding_size) == 4);
static_assert(offsetof(ProcessBindingInfo, binding) == 8);
static_assert(offsetof(ProcessBindingInfo, zero_12) == 12);
#endif

// A timed event. The host owns it; it applies at clock time_stamp, which is
// always the module's current sample clock when it arrives. Fields the host
// keeps after offset 16 are never read.
struct ModuleEvent {
  int32_t time_stamp;  // sample clock at which it applies
  int32_t event_type;  // ET_*
  int32_t arg_a;       // ET_PIN_STATUS: new status; ET_DATA: 32-bit value
  int32_t arg_b;       // ET_DATA: low 16 bits as signed 16-bit value
  void* arg_ptr;       // ET_PIN_STATUS: pin index; ET_CALL: SECallEntry address
};
#if SE_ABI_32
static_assert(offsetof(ModuleEvent, time_stamp) == 0);
static_assert(offsetof(ModuleEvent, event_type) == 4);
static_assert(offsetof(ModuleEvent, arg_a) == 8);
static_assert(offsetof(ModuleEvent, arg_b) == 12);
static_assert(offsetof(ModuleEvent, arg_ptr) == 16);
#endif

// The block the host sees for a GUI object. Laid out unlike SEModuleHostBlock.
struct SEGUIHostBlock {
  uint32_t signature;                 // 0x5345504D
  int32_t layout_version;             // 1
  SEGuiDispatchEntry dispatch_entry;  // every GUI request
  int32_t host_value;                 // makeModule's fourth argument
  void* gui_object;                   // the GUI object that owns the block
  uint32_t reserved[5];               // 0
};
#if SE_ABI_32
static_assert(sizeof(SEGUIHostBlock) == 40);
static_assert(offsetof(SEGUIHostBlock, signature) == 0);
static_assert(offsetof(SEGUIHostBlock, layout_version) == 4);
static_assert(offsetof(SEGUIHostBlock, dispatch_entry) == 8);
static_assert(offsetof(SEGUIHostBlock, host_value) == 12);
static_assert(offsetof(SEGUIHostBlock, gui_object) == 16);
static_assert(offsetof(SEGUIHostBlock, reserved) == 20);
#endif

enum : uint32_t { SE_GUI_SIGNATURE = 0x5345504D };
enum : int32_t { SE_INTERFACE_VERSION = 2230 };
