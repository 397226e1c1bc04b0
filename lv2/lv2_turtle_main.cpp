// Writes the bundle's Turtle into a folder (lv2_turtle DIR BINARY MINOR
// MICRO), or lists every plug-in's ports as the tables give them
// (lv2_turtle --list), one line a port: index, kind, symbol, default,
// minimum, maximum. The tests hold what hosts report against that list.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "LimiterPorts.h"
#include "Lv2Turtle.h"
#include "ShifterPorts.h"

namespace {

bool Write(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  if (!file) std::fprintf(stderr, "lv2_turtle: %s: cannot be written\n", path.c_str());
  return static_cast<bool>(file);
}

void List(const std::vector<const Lv2PluginInfo*>& plugins) {
  static const char* const kKinds[] = {"audio-in", "audio-out", "control", "cv"};
  for (const Lv2PluginInfo* plugin : plugins) {
    std::printf("plugin %s\n", plugin->uri);
    for (int32_t i = 0; i < plugin->port_count; ++i) {
      const Lv2Port& port = plugin->ports[i];
      std::printf("port %d %s %s %.9g %.9g %.9g\n", i, kKinds[port.kind], port.symbol,
                  static_cast<double>(port.default_value), static_cast<double>(port.minimum),
                  static_cast<double>(port.maximum));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<const Lv2PluginInfo*> plugins = {
      &shifter_ports::kControlPlugin, &shifter_ports::kCvPlugin, &limiter_ports::kControlPlugin,
      &limiter_ports::kCvPlugin};
  if (argc == 2 && std::string(argv[1]) == "--list") {
    List(plugins);
    return 0;
  }
  if (argc != 5) {
    std::fprintf(stderr, "usage: lv2_turtle DIR BINARY MINOR MICRO | lv2_turtle --list\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::string binary = argv[2];
  const Lv2Turtle::Version version{std::atoi(argv[3]), std::atoi(argv[4])};
  bool ok = Write(dir + "/manifest.ttl", Lv2Turtle::Manifest(plugins, binary));
  for (const Lv2PluginInfo* plugin : plugins) {
    ok = Write(dir + "/" + Lv2Turtle::FileName(*plugin), Lv2Turtle::Plugin(*plugin, version)) && ok;
  }
  return ok ? 0 : 1;
}
