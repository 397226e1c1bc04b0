/*
 * Builds Turtle text for LV2 bundles from static plug-in tables, as strings; writing them to disk
 * is left to the caller. The manifest links each plug-in to a description by the name FileName
 * gives, so the caller has to save the matching Plugin text under that same name. Plugin writes
 * the plug-in's own statements and appends one Port block per table row, with Quoted and Decimal
 * turning texts and floats into literals. No state is kept between calls.
 */
#include "Lv2Turtle.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char kPrefixes[] =
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n\n";

}  // namespace

std::string Lv2Turtle::Manifest(const std::vector<const Lv2PluginInfo*>& plugins,
                                const std::string& binary) {
  std::string text = kPrefixes;
  for (const Lv2PluginInfo* plugin : plugins) {
    text += "<" + std::string(plugin->uri) + ">\n";
    text += "    a lv2:Plugin ;\n";
    text += "    lv2:binary <" + binary + "> ;\n";
    text += "    rdfs:seeAlso <" + FileName(*plugin) + "> .\n\n";
  }
  return text;
}

std::string Lv2Turtle::FileName(const Lv2PluginInfo& plugin) {
  // The URI's last part: "urn:varipitch-softclamp:varipitch-cv" is varipitch-cv.ttl.
  const char* last = std::strrchr(plugin.uri, ':');
  return std::string(last != nullptr ? last + 1 : plugin.uri) + ".ttl";
}

std::string Lv2Turtle::Plugin(const Lv2PluginInfo& plugin, const Version& version) {
  std::string text = kPrefixes;
  text += "<" + std::string(plugin.uri) + ">\n";
  text += "    a lv2:Plugin, lv2:" + std::string(plugin.plugin_class) + " ;\n";
  text += "    doap:name " + Quoted(plugin.name) + " ;\n";
  text += "    doap:license <http://opensource.org/licenses/MIT> ;\n";
  text += "    lv2:minorVersion " + std::to_string(version.minor) + " ;\n";
  text += "    lv2:microVersion " + std::to_string(version.micro) + " ;\n";
  text += "    lv2:optionalFeature lv2:hardRTCapable ;\n";
  const std::string comment = std::string(plugin.comment) + " " + plugin.first_steps;
  text += "    rdfs:comment " + Quoted(comment.c_str()) + " ;\n";
  text += "    lv2:port";
  for (int i = 0; i < plugin.port_count; ++i) {
    // The row's position becomes lv2:index, the number a host connects the port by, so reordering
    // a table renumbers its ports.
    text += (i == 0 ? " " : " , ") + Port(plugin.ports[i], i);
  }
  text += " .\n";
  return text;
}

std::string Lv2Turtle::Port(const Lv2Port& port, int index) {
  // Indexed by port.kind, so the order here has to follow the kind enumeration.
  static const char* const kKinds[] = {
      "lv2:InputPort, lv2:AudioPort", "lv2:OutputPort, lv2:AudioPort",
      "lv2:InputPort, lv2:ControlPort", "lv2:InputPort, lv2:CVPort"};
  const std::string indent = "\n        ";
  std::string text = "[" + indent + "a " + kKinds[port.kind] + " ;";
  text += indent + "lv2:index " + std::to_string(index) + " ;";
  text += indent + "lv2:symbol " + Quoted(port.symbol) + " ;";
  // No semicolon here: each optional group below brings its own leading one, so an audio port
  // without extras still ends cleanly before the bracket.
  text += indent + "lv2:name " + Quoted(port.name);
  if (port.kind == Lv2Port::kControlIn || port.kind == Lv2Port::kCvIn) {
    text += " ;" + indent + "lv2:default " + Decimal(port.default_value) + " ;";
    text += indent + "lv2:minimum " + Decimal(port.minimum) + " ;";
    text += indent + "lv2:maximum " + Decimal(port.maximum);
  }
  if (port.unit != nullptr) text += " ;" + indent + "units:unit units:" + port.unit;
  if (port.style == Lv2Port::kToggle) text += " ;" + indent + "lv2:portProperty lv2:toggled";
  if (port.style == Lv2Port::kEnumeration) {
    text += " ;" + indent + "lv2:portProperty lv2:integer, lv2:enumeration ;";
    text += indent + "lv2:scalePoint";
    // For points Low 0 and High 1 this gives [ rdfs:label "Low" ; rdf:value 0.0 ] , [ rdfs:label
    // "High" ; rdf:value 1.0 ].
    for (int32_t p = 0; p < port.point_count; ++p) {
      text += std::string(p == 0 ? " " : " , ") + "[ rdfs:label " + Quoted(port.points[p].label) +
              " ; rdf:value " + Decimal(port.points[p].value) + " ]";
    }
  }
  if (port.comment != nullptr) text += " ;" + indent + "rdfs:comment " + Quoted(port.comment);
  return text + "\n    ]";
}

std::string Lv2Turtle::Decimal(float value) {
  char text[32];
  // Fixed notation with a point, as a Turtle decimal needs; the port values
  // are a few decimal places each.
  for (int places = 1; places <= 12; ++places) {
    // Starting at one place guarantees a point: 60 gives 60.0. For 0.25 one place doesn't read
    // back equal, so two give 0.25. Without a match the 12-place text stands. The point comes from
    // the C locale; one with a decimal comma would break the Turtle.
    std::snprintf(text, sizeof text, "%.*f", places, static_cast<double>(value));
    if (std::strtof(text, nullptr) == value) break;
  }
  return text;
}

std::string Lv2Turtle::Quoted(const char* text) {
  std::string quoted = "\"";
  // Reads up to the terminator, so text can't be null; Port tests its optional comment first.
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '"' || *c == '\\') quoted += '\\';
    quoted += *c;
  }
  return quoted + "\"";
}
