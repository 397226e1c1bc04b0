/*
 * Checks the records and blocks a module hands to its host: the module description, the signal
 * object's block, the pin table and labels, and the GUI object's block. These checks mostly call
 * the library or an object's dispatcher directly and compare the answers with fixed expectations,
 * with little or no audio processing. Where a refused request must leave a record alone, the
 * record is first filled with a byte pattern and compared afterwards. Pointers are tested before
 * they are followed, so the order of the tests within a check matters. The first deviation ends a
 * check with a line that names it.
 */
#include <algorithm>
#include <cstring>

#include "CommandLine.h"
#include "EscapedText.h"
#include "FloatBits.h"
#include "HostBlock.h"
#include "PinLookup.h"
#include "PinSettings.h"
#include "validate/ValidatorCheck.h"

namespace {

// Text that a host shows in its menus and lists must hold no control
// characters (nor bytes that are no UTF-8); the help may break lines.
bool Unprintable(const std::string& text, bool lines) {
  // Escapes the text and compares: if escaping changes anything, the text held something that
  // cannot be shown as it is. Only '\n' is taken out beforehand when lines are allowed, so other
  // control characters in the help still count.
  std::string rest = text;
  if (lines) rest.erase(std::remove(rest.begin(), rest.end(), '\n'), rest.end());
  return EscapedText::Printable(rest) != rest;
}

// Asks for module 0 and tests its texts and version, then asks for indexes that have to be
// refused.
CheckResult Description(ModuleValidator& v) {
  ModuleProperties p;
  // The pattern makes it visible which fields the module wrote; pattern keeps a copy to compare
  // with.
  std::memset(&p, 0x5A, sizeof p);
  const ModuleProperties pattern = p;
  if (v.Library().GetModuleProperties(0, &p) != 1)
    return CheckResult::Fail("getModuleProperties(0) did not return 1");
  if (p.id == nullptr || *p.id == '\0') return CheckResult::Fail("no id text");
  if (p.name == nullptr || *p.name == '\0') return CheckResult::Fail("no name text");
  // The help may be empty but not null, while the id and the name need at least one character.
  if (p.help == nullptr) return CheckResult::Fail("no help text");
  const std::pair<const char*, const char*> texts[] = {
      {"id", p.id}, {"name", p.name}, {"help", p.help}};
  for (const auto& [what, text] : texts) {
    if (Unprintable(text, std::string(what) == "help")) {
      return CheckResult::Fail(std::string("the ") + what + " holds control characters: '" +
                               EscapedText::Printable(text) + "'");
    }
  }
  // The message spells the number out, so it has to be changed along with SE_INTERFACE_VERSION.
  if (p.interface_version != SE_INTERFACE_VERSION) {
    return CheckResult::Fail("interface_version " + std::to_string(p.interface_version) +
                             ", not 2230");
  }
  // These two fields belong to the host, so they must still hold the pattern after a successful
  // call.
  if (p.host_field_12 != pattern.host_field_12 || p.host_field_16 != pattern.host_field_16) {
    return CheckResult::Fail("the record's host fields (offsets 12 and 16) were written");
  }
  // A refused index must both return 0 and leave the whole record as it was, hence a fresh copy of
  // the pattern for each.
  for (int32_t index : {1, 2, -1}) {
    ModuleProperties q = pattern;
    if (v.Library().GetModuleProperties(index, &q) != 0) {
      return CheckResult::Fail("getModuleProperties(" + std::to_string(index) +
                               ") did not return 0");
    }
    if (std::memcmp(&q, &pattern, sizeof q) != 0) {
      return CheckResult::Fail("getModuleProperties(" + std::to_string(index) +
                               ") wrote the record");
    }
  }
  return CheckResult::Pass(std::string(p.id) + " / " + p.name);
}

// Tests which kinds and indexes makeModule refuses, then the block's fields, and last the binding
// record behind opcode 13, using two live objects to tell what is shared from what is each
// object's own.
CheckResult ObjectBlock(ModuleValidator& v) {
  for (int32_t kind : {0, 3, -1}) {
    if (v.Library().MakeModule(0, kind, &HostedModule::Callback, 0) != nullptr) {
      return CheckResult::Fail("makeModule made something for kind " + std::to_string(kind));
    }
  }
  if (v.Library().MakeModule(1, MK_SIGNAL, &HostedModule::Callback, 0) != nullptr) {
    return CheckResult::Fail("makeModule made something for module index 1");
  }
  HostOptions options;
  // An arbitrary value other than 0, so that a block which never stored it is noticed.
  options.host_value = 0x1234567;
  HostedModule a(v.Library(), v.Host(options));
  HostedModule b(v.Library(), v.Host(options));
  const SEModuleHostBlock* block = a.Block();
  if (block == b.Block()) return CheckResult::Fail("two objects share one block");
  if (block->layout_version != 1)
    return CheckResult::Fail("layout_version " + std::to_string(block->layout_version));
  if (block->host_value != options.host_value)
    return CheckResult::Fail("host_value not stored as given");
  if (block->module_object == nullptr) return CheckResult::Fail("no module_object");
  if (block->dispatch_entry == nullptr || block->process_entry == nullptr ||
      block->event_entry == nullptr) {
    return CheckResult::Fail("an entry of the block is null");
  }
  if (block->zero_16 != 0 || block->zero_32[0] != 0 || block->zero_32[1] != 0 ||
      block->zero_32[2] != 0 || block->zero_32[3] != 0) {
    return CheckResult::Fail("a reserved field of the block is not 0");
  }
  // The process entry is left out of this comparison because it belongs to the object's current
  // routine, which can change with the object's state.
  if (block->dispatch_entry != b.Block()->dispatch_entry ||
      block->event_entry != b.Block()->event_entry) {
    return CheckResult::Fail("dispatch or event entries differ between objects of one library");
  }
  // The module must answer these opcodes with a plain 0, the large ones included, and not fail on
  // them.
  for (int32_t opcode : {4, 5, 9, 11, 99, 1000}) {
    if (a.Dispatch(opcode) != 0)
      return CheckResult::Fail("dispatcher opcode " + std::to_string(opcode) + " did not return 0");
  }
  // The dispatcher returns the record's address as an integer. Null is tested first, and the
  // binding pointer before the routine is read through it.
  const auto* info = reinterpret_cast<const ProcessBindingInfo*>(a.Dispatch(MD_PROCESS_BINDING));
  if (info == nullptr) return CheckResult::Fail("opcode 13 returned null");
  if (info->one != 1 || info->binding_size != 12 || info->zero_12 != 0 ||
      info->binding == nullptr) {
    return CheckResult::Fail("opcode 13's record is not {1, 12, binding, 0}");
  }
  if (info->binding->routine != block->process_entry) {
    return CheckResult::Fail("opcode 13's binding is not the current process routine");
  }
  // Both objects answer with the same record, so the first object's binding has to be saved before
  // the second is asked; afterwards info->binding is the second one's.
  const SEBoundRoutine* binding_a = info->binding;
  const auto* info_b = reinterpret_cast<const ProcessBindingInfo*>(b.Dispatch(MD_PROCESS_BINDING));
  // Two conditions: the address of the record must be the same for both objects, and the binding
  // in it must have changed to the second object's.
  if (info_b != info || info_b->binding == binding_a) {
    return CheckResult::Fail("opcode 13 of a second object did not rewrite the library's record");
  }
  // Opening and running a block may switch the process routine. Object a is asked again because
  // the shared record still holds b's binding, and the fresh answer must match the block's current
  // entry.
  a.Open();
  a.Run(options.block_size);
  if (a.Block()->process_entry !=
      reinterpret_cast<const ProcessBindingInfo*>(a.Dispatch(MD_PROCESS_BINDING))
          ->binding->routine) {
    return CheckResult::Fail("process_entry and the binding differ after open");
  }
  return CheckResult::Pass("signature " + HexWord(block->signature));
}

// Walks the pins as the validator read them, testing each alone and against those before it, then
// compares them with a second object's description.
CheckResult PinTable(ModuleValidator& v) {
  if (v.Pins().empty()) return CheckResult::Fail("the module describes no pins");
  if (v.OutputPin() < 0) return CheckResult::Fail("no DT_FSAMPLE output pin");
  // Member addresses seen so far, to find two pins that would write to the same place.
  std::vector<const void*> members;
  for (const PinInfo& pin : v.Pins()) {
    const std::string name = "pin " + std::to_string(pin.index) + " '" + pin.label + "'";
    if (pin.label.empty())
      return CheckResult::Fail("pin " + std::to_string(pin.index) + " has no label");
    if (pin.direction != DR_IN && pin.direction != DR_OUT) {
      return CheckResult::Fail(name + ": direction " + std::to_string(pin.direction));
    }
    if (pin.datatype < 0 || pin.datatype > 8)
      return CheckResult::Fail(name + ": datatype " + std::to_string(pin.datatype));
    // IO_PATCH_STORE is accepted on an output, a private pin or a UI communication pin; on any
    // other input it fails.
    if ((pin.flags & IO_PATCH_STORE) && !(pin.flags & IO_PRIVATE) && pin.direction != DR_OUT &&
        !(pin.flags & IO_UI_COMMUNICATION)) {
      return CheckResult::Fail(name + ": IO_PATCH_STORE on a public input");
    }
    // Only the last pin may repeat: of five pins, that is the one with index 4.
    if ((pin.flags & IO_REPEATING) && pin.index + 1 != static_cast<int32_t>(v.Pins().size())) {
      return CheckResult::Fail(name + ": IO_REPEATING on a pin that is not the last");
    }
    // Audio and list pins need a member for the host to reach; pins of other types may have none,
    // and a null address is then left out of the sharing test below.
    if (pin.value_address == nullptr && (pin.IsAudio() || pin.IsList())) {
      return CheckResult::Fail(name + ": no member address");
    }
    if (pin.value_address != nullptr) {
      if (std::find(members.begin(), members.end(), pin.value_address) != members.end()) {
        return CheckResult::Fail(name + ": shares its member with another pin");
      }
      members.push_back(pin.value_address);
    }
    if (pin.IsList() && pin.IsInput()) {
      if (pin.items.empty()) return CheckResult::Fail(name + ": a list without items");
      for (size_t i = 0; i < pin.items.size(); ++i) {
        // Items are told apart by value, so two with one value would make a setting ambiguous.
        // Each pair is compared once.
        for (size_t j = i + 1; j < pin.items.size(); ++j) {
          if (pin.items[i].value == pin.items[j].value)
            return CheckResult::Fail(name + ": two items with one value");
        }
      }
      // The text must be present before DefaultItem is used, and the value it gives must belong to
      // one of the items.
      if (!pin.default_text) return CheckResult::Fail(name + ": no default item");
      if (!pin.ItemText(pin.DefaultItem())) {
        return CheckResult::Fail(name + ": default '" + *pin.default_text + "' is no item's value");
      }
    }
    if (pin.IsAudio() && pin.IsInput()) {
      // A missing default is accepted; one that is given has to parse as a number.
      if (pin.default_text && !ParseDouble(*pin.default_text)) {
        return CheckResult::Fail(name + ": default '" + *pin.default_text + "' is no number");
      }
      // A pin may come without range text, but text that does not yield both ends of a range is an
      // error.
      if (pin.type_detail && !(pin.range_low && pin.range_high)) {
        return CheckResult::Fail(name + ": range text '" + *pin.type_detail +
                                 "' is not hi,lo,hi,lo");
      }
      if (pin.range_low && pin.range_high) {
        // Within this block v is the default in volts and hides the validator. Both ends belong to
        // the range: with 0 to 10 V, a default of 10 passes and 10.1 fails.
        const double v = pin.DefaultVolts();
        if (*pin.range_low > *pin.range_high)
          return CheckResult::Fail(name + ": range low above high");
        if (v < *pin.range_low || v > *pin.range_high) {
          return CheckResult::Fail(name + ": default " + FormatVolts(v) + " outside " +
                                   FormatVolts(*pin.range_low) + " to " +
                                   FormatVolts(*pin.range_high));
        }
      }
    }
  }
  // Asking again gives the same answers.
  HostedModule again(v.Library(), v.Host({}));
  for (size_t i = 0; i < v.Pins().size(); ++i) {
    const PinInfo& a = v.Pins()[i];
    const PinInfo& b = again.Pins()[i];
    // Compares what the module states about the pin. The member address is not compared, since it
    // points into one particular object.
    if (a.label != b.label || a.direction != b.direction || a.datatype != b.datatype ||
        a.default_text != b.default_text || a.type_detail != b.type_detail || a.flags != b.flags) {
      return CheckResult::Fail("pin " + std::to_string(i) +
                               " is described differently by a second object");
    }
  }
  return CheckResult::Pass(std::to_string(v.Pins().size()) + " pins");
}

// Tests the characters of each label first, then compares the labels in pairs.
CheckResult PinLabels(ModuleValidator& v) {
  // A host shows each label. A user names a pin by it, matched word by word, case-blind: two
  // labels with the same words leave neither pin nameable, in a host's patch
  // files as on modhost's command line.
  for (const PinInfo& pin : v.Pins()) {
    if (Unprintable(pin.label, false)) {
      return CheckResult::Fail("pin " + std::to_string(pin.index) +
                               "'s label holds control characters: '" +
                               EscapedText::Printable(pin.label) + "'");
    }
  }
  for (size_t i = 0; i < v.Pins().size(); ++i) {
    for (size_t j = i + 1; j < v.Pins().size(); ++j) {
      const PinInfo& a = v.Pins()[i];
      const PinInfo& b = v.Pins()[j];
      // Compares the word lists and not the raw text, so "Pitch In" and "pitch in" count as the
      // same label although the strings differ.
      if (PinLookup::Words(a.label) != PinLookup::Words(b.label)) continue;
      return CheckResult::Fail("pins " + std::to_string(a.index) + " '" + a.label + "' and " +
                               std::to_string(b.index) + " '" + b.label + "' have the same label");
    }
  }
  return CheckResult::Pass(std::to_string(v.Pins().size()) + " labels, each its own");
}

// Counts the pins by asking until the module answers 0, then asks for indexes beyond the end and
// below zero.
CheckResult DescribePastLast(ModuleValidator& v) {
  HostedModule module(v.Library(), v.Host({}));
  int32_t described = 0;
  while (true) {
    SEPinProperties p;
    std::memset(&p, 0, sizeof p);
    if (module.Dispatch(MD_DESCRIBE_PIN, described, 0, &p) == 0) break;
    // The limit ends the loop for a module that never answers 0; exactly 4096 pins still pass.
    if (++described > 4096) return CheckResult::Fail("the module describes more than 4096 pins");
  }
  // After the loop, described is the first index that was refused. For a module with 3 pins this
  // asks for 3, 4, 103, 1048576, -1 and -2.
  for (int32_t index : {described, described + 1, described + 100, 1 << 20, -1, -2}) {
    SEPinProperties p;
    std::memset(&p, 0x5A, sizeof p);  // no IO_PATCH_STORE in the pattern's flags
    SEPinProperties pattern = p;
    const intptr_t answer = module.Dispatch(MD_DESCRIBE_PIN, index, 0, &p);
    if (answer != 0)
      return CheckResult::Fail("describing pin " + std::to_string(index) + " returned " +
                               std::to_string(answer));
    // Returning 0 is not enough: a host may reuse the record, so not a byte of it may change.
    if (std::memcmp(&p, &pattern, sizeof p) != 0) {
      return CheckResult::Fail("describing pin " + std::to_string(index) + " wrote the record");
    }
  }
  return CheckResult::Pass(std::to_string(described) + " pins described, then 0");
}

// Makes a GUI object straight from the library, tests its block and then calls its dispatcher.
CheckResult GuiObject(ModuleValidator& v) {
  const int32_t host_value = 0x2468;
  void* made = v.Library().MakeModule(0, MK_GUI, &HostedModule::Callback, host_value);
  if (made == nullptr) return CheckResult::Fail("makeModule made no GUI object");
  // Checked before anything is called through it.
  const std::string fault = HostBlock::GuiFault(made);
  // Has to come before the cast and the field tests below, which read through the returned
  // pointer.
  if (!fault.empty()) return CheckResult::Fail("makeModule returned a bad GUI block: " + fault);
  auto* block = static_cast<SEGUIHostBlock*>(made);
  if (block->signature != SE_GUI_SIGNATURE)
    return CheckResult::Fail("signature " + HexWord(block->signature));
  if (block->layout_version != 1)
    return CheckResult::Fail("layout_version " + std::to_string(block->layout_version));
  // The opcode calls further down go through this pointer, so it is tested before them.
  if (block->dispatch_entry == nullptr) return CheckResult::Fail("no dispatch entry");
  if (block->host_value != host_value) return CheckResult::Fail("host_value not stored as given");
  if (block->gui_object == nullptr) return CheckResult::Fail("no GUI object pointer");
  for (uint32_t r : block->reserved) {
    if (r != 0) return CheckResult::Fail("a reserved field is not 0");
  }
  // Opcode 1 is missing here because it has an answer of its own and is sent last. 99 and -1 lie
  // outside the run of opcodes and must be answered with 0 as well.
  for (int32_t opcode : {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 99, -1}) {
    const intptr_t answer = block->dispatch_entry(block, opcode, 1, 2, nullptr, 0.0f);
    // For opcode 10 only the low byte of the answer counts: 0x100 passes as 0, 0x101 fails as 1.
    // The message still shows the full answer.
    const intptr_t shown = opcode == 10 ? (answer & 0xFF) : answer;
    if (shown != 0)
      return CheckResult::Fail("GUI opcode " + std::to_string(opcode) + " returned " +
                               std::to_string(answer));
  }
  // The last call on the object; the block is not touched after it, and a new test of the block or
  // of another opcode belongs above this line.
  const intptr_t closed = block->dispatch_entry(block, 1, 0, 0, nullptr, 0.0f);
  if (closed != 1)
    return CheckResult::Fail("GUI opcode 1 returned " + std::to_string(closed) + ", not 1");
  return CheckResult::Pass("13 opcodes answered");
}

}  // namespace

// A new check needs a function above and an entry here; the entry holds the name, the description
// and the function to run.
const CheckGroup& RecordChecks() {
  static const CheckGroup group = {
      {"description",
       "module description: identifiers and help (no control characters), interface 2230; other "
       "indexes refused",
       &Description},
      {"object-block", "makeModule kinds, host block layout, inert dispatcher opcodes, opcode 13",
       &ObjectBlock},
      {"pin-table", "pin descriptions: labels, codes, members, defaults inside ranges, list items",
       &PinTable},
      {"pin-labels",
       "labels hold no control characters, and no two pins share one (compared word by word, "
       "case-blind)",
       &PinLabels},
      {"describe-past-last", "describing a pin past the last returns 0 and leaves the record alone",
       &DescribePastLast},
      {"gui-object", "GUI object block and its thirteen opcodes", &GuiObject},
  };
  return group;
}
