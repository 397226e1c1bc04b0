// The bundle's one exported function and the trampolines behind the four
// descriptors: each turns the host's plain call into the plug-in's member
// call and nothing more. Nothing is thrown across the boundary: a plug-in
// that cannot be made is a null handle.
#include <lv2/core/lv2.h>

#include <new>

#include "LimiterPlugin.h"
#include "LimiterPorts.h"
#include "ShifterPlugin.h"
#include "ShifterPorts.h"

namespace {

template <class Plugin>
Plugin* Make(const Lv2PluginInfo& info, double sample_rate);

template <>
ShifterPlugin* Make<ShifterPlugin>(const Lv2PluginInfo& info, double sample_rate) {
  return new (std::nothrow) ShifterPlugin(info, sample_rate);
}

template <>
LimiterPlugin* Make<LimiterPlugin>(const Lv2PluginInfo& info, double) {
  return new (std::nothrow) LimiterPlugin(info);
}

template <class Plugin>
void ActivatePlugin(Plugin&) {}

template <>
void ActivatePlugin<ShifterPlugin>(ShifterPlugin& plugin) {
  plugin.Activate();
}

template <class Plugin, const Lv2PluginInfo& kInfo>
struct Glue {
  static LV2_Handle Instantiate(const LV2_Descriptor*, double sample_rate, const char*,
                                const LV2_Feature* const*) {
    try {
      return Make<Plugin>(kInfo, sample_rate);
    } catch (...) {
      return nullptr;
    }
  }
  static void ConnectPort(LV2_Handle handle, uint32_t port, void* data) {
    static_cast<Plugin*>(handle)->Connect(port, data);
  }
  static void Activate(LV2_Handle handle) { ActivatePlugin(*static_cast<Plugin*>(handle)); }
  static void Run(LV2_Handle handle, uint32_t count) { static_cast<Plugin*>(handle)->Run(count); }
  static void Cleanup(LV2_Handle handle) { delete static_cast<Plugin*>(handle); }
  static const void* ExtensionData(const char*) { return nullptr; }

  static constexpr LV2_Descriptor kDescriptor = {
      kInfo.uri, Instantiate, ConnectPort, Activate, Run, nullptr, Cleanup, ExtensionData};
};

// In the order of the bundle's manifest.
const LV2_Descriptor* const kDescriptors[] = {
    &Glue<ShifterPlugin, shifter_ports::kControlPlugin>::kDescriptor,
    &Glue<ShifterPlugin, shifter_ports::kCvPlugin>::kDescriptor,
    &Glue<LimiterPlugin, limiter_ports::kControlPlugin>::kDescriptor,
    &Glue<LimiterPlugin, limiter_ports::kCvPlugin>::kDescriptor,
};

}  // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index < sizeof kDescriptors / sizeof kDescriptors[0] ? kDescriptors[index] : nullptr;
}
