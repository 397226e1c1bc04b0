// modhost info on the deliverables: description and every pin, no audio.
#include <gtest/gtest.h>

#include "HostedModule.h"
#include "ModhostRun.h"
#include "ModuleLibrary.h"

namespace {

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
      EXPECT_TRUE(run.Says(" " + pin.label + " ")) << pin.label << "\n" << run.output;
      for (const ListItem& item : pin.items) {
        EXPECT_TRUE(run.Says(item.text + "=" + std::to_string(item.value))) << run.output;
      }
    }
  }
}

}  // namespace
