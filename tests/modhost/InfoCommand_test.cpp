// modhost info on the deliverables: description and every pin, no audio.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "HostedModule.h"
#include "ModhostRun.h"
#include "ModuleLibrary.h"

namespace {

// The expected text is not written down here: the same module is loaded in this process, and its
// own id, name and pins are looked for in what the command printed. Deliverables() is empty when
// neither build macro is set, and the test then passes without a check.
TEST(InfoCommand, ShowsTheDescriptionAndEveryPinOfEachDeliverable) {
  for (const Deliverable& d : Deliverables()) {
    const ModuleLibrary library(d.path);
    const ModuleProperties properties = library.Describe();
    const ModhostRun run("info " + d.path);
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_TRUE(run.Says(std::string("id         ") + properties.id)) << run.output;
    EXPECT_TRUE(run.Says(std::string("name       ") + properties.name)) << run.output;
    EXPECT_TRUE(run.Says("interface  2230")) << run.output;
    const HostedModule module(library);
    for (const PinInfo& pin : module.Pins()) {
      // The blanks on both sides keep a label from being found inside a longer word.
      EXPECT_TRUE(run.Says(" " + pin.label + " ")) << pin.label << "\n" << run.output;
      for (const ListItem& item : pin.items) {
        // Items are matched with their number, as in "Limit=2", so a wrong numbering fails even if
        // the names are right.
        EXPECT_TRUE(run.Says(item.text + "=" + std::to_string(item.value))) << run.output;
      }
    }
  }
}

TEST(InfoCommand, SaysThatAConnectedControlMayGoBeyondTheSliderRange) {
  const ModhostRun run("info ./gainmodule.so");
  EXPECT_TRUE(
      run.Says("ranges are the host's slider ranges; a control connected to a pin may go "
               "beyond them"))
      << run.output;
}

TEST(InfoCommand, WritesTheDescriptionAndPinsAsJson) {
  TempDir dir;
  const ModhostRun run("info ./gain_control_text.so --json " + (dir / "info.json"));
  ASSERT_EQ(run.code, 0) << run.output;
  std::ifstream file(dir / "info.json");
  const std::string json((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  for (const char* part : {
           "\"id\": \"Test_Gain\\u001b]0;title\\u0007\"",
           "\"interface_version\": 2230",
           "\"help\": \"Out = In x Gain\\u000dPASS  forged-help\\u009b\"",
           "{\"index\": 0, \"described_index\": 0, \"label\": \"In\\u001b[2J\", \"direction\": "
           "\"in\", \"datatype\": 5, \"default_text\": \"0\", \"type_detail\": null, \"flags\": 0}",
           "\"range_low\": 0, \"range_high\": 10",
           "\"label\": \"Out\", \"direction\": \"out\"",
       }) {
    EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
  }
  // The loop only proves that the escaped forms are there; this proves that no raw escape byte
  // stands anywhere else in the file.
  EXPECT_EQ(json.find('\x1b'), std::string::npos);
}

}  // namespace
