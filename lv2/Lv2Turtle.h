// The bundle's Turtle, written from the plug-ins' port tables: a manifest
// naming every plug-in and its binary, and one description per plug-in.
#pragma once

#include <string>
#include <vector>

#include "Lv2Port.h"

class Lv2Turtle {
 public:
  struct Version {
    int minor;
    int micro;
  };
  // The manifest: each plug-in's URI, the binary and its description file.
  static std::string Manifest(const std::vector<const Lv2PluginInfo*>& plugins,
                              const std::string& binary);
  // What a plug-in's description file is called.
  static std::string FileName(const Lv2PluginInfo& plugin);
  static std::string Plugin(const Lv2PluginInfo& plugin, const Version& version);

 private:
  static std::string Port(const Lv2Port& port, int index);
  // A float as the shortest Turtle decimal that reads back as the same float.
  static std::string Decimal(float value);
  static std::string Quoted(const char* text);
};
