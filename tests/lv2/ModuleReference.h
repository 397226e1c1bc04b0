// The module library driven by the stand-in host with the settings an LV2
// instance holds: each port stands for the module pin of its index; a
// control carries volts (a list's item as its number), a CV port the pin's
// stored value. The render the plug-in must equal bit for bit.
#pragma once

#include <cmath>
#include <functional>
#include <vector>

#include "HostedModule.h"
#include "Lv2Instance.h"

struct ModuleReference {
  // Called after `at` samples (0: right after open), e.g. to change a pin then.
  struct Change {
    int64_t at;
    std::function<void(HostedModule&)> apply;
  };

  static std::vector<float> Render(const ModuleLibrary& library, const Lv2Instance& plugin,
                                   const std::vector<float>& in, int32_t block, float rate,
                                   const std::vector<Change>& changes = {}) {
    HostOptions options;
    options.sample_rate = rate;
    options.block_size = block;
    HostedModule module(library, options);
    for (uint32_t port = 0; port < plugin.PortCount(); ++port) {
      if (!plugin.IsInput(port)) continue;
      const float v = plugin.Value(port);
      if (plugin.IsCv(port)) {
        module.SetValue(static_cast<int32_t>(port), v);
      } else if (module.Pins()[port].IsList()) {
        module.SetList(static_cast<int32_t>(port), static_cast<int16_t>(std::lround(v)));
      } else {
        module.SetVolts(static_cast<int32_t>(port), v);
      }
    }
    module.SetStream(0, in.data(), static_cast<int64_t>(in.size()));
    std::vector<float> out(in.size());
    int64_t done = 0;
    for (const Change& change : changes) {
      module.Run(change.at - done, out.data() + done);
      done = change.at;
      change.apply(module);
    }
    module.Run(static_cast<int64_t>(in.size()) - done, out.data() + done);
    module.Close();
    return out;
  }
};
