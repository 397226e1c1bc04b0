/*
 * Finds a plug-in through lilv, gives each of its ports memory and drives it call by call. The
 * constructor sorts the ports by kind, stores their defaults, connects and activates; Set, SetCv
 * and Disconnect then change port memory or connections between runs, and Run copies the signal
 * in, calls the plug-in and collects the result. The plug-in keeps pointers into m_controls and
 * m_buffers, so neither may be resized once the ports are connected.
 */
#include "Lv2Instance.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

namespace {

// Both worlds are built on the first call, whichever is asked for, because control passes both
// statics before the choice. They are not freed, so the m_plugin pointers taken from them hold for
// the whole process.
LilvWorld* World(Lv2Instance::Bundles bundles) {
  static LilvWorld* const ours = [] {
    LilvWorld* w = lilv_world_new();
    // lilv expects a bundle's URI to end in a slash.
    LilvNode* bundle = lilv_new_file_uri(w, nullptr, SE_LV2_BUNDLE "/");
    lilv_world_load_bundle(w, bundle);
    lilv_node_free(bundle);
    return w;
  }();
  static LilvWorld* const installed = [] {
    LilvWorld* w = lilv_world_new();
    lilv_world_load_all(w);
    return w;
  }();
  return bundles == Lv2Instance::Bundles::kOurs ? ours : installed;
}

bool Is(LilvWorld* world, const LilvPlugin* plugin, const LilvPort* port, const char* uri) {
  LilvNode* node = lilv_new_uri(world, uri);
  const bool is = lilv_port_is_a(plugin, port, node);
  lilv_node_free(node);
  return is;
}

}  // namespace

// Numbers URIs by their place in m_uris plus one, since LV2 reserves 0 for "no URID". The
// constructor's first call gives LV2_ATOM__Int 1, and the two block length keys then get 2 and 3.
// Entries are only appended, so a number once given stays valid for this instance.
LV2_URID Lv2Instance::Map(LV2_URID_Map_Handle handle, const char* uri) {
  std::vector<std::string>& uris = static_cast<Lv2Instance*>(handle)->m_uris;
  const auto found = std::find(uris.begin(), uris.end(), uri);
  if (found != uris.end()) return static_cast<LV2_URID>(found - uris.begin() + 1);
  uris.emplace_back(uri);
  return static_cast<LV2_URID>(uris.size());
}

Lv2Instance::Lv2Instance(const std::string& uri, double sample_rate, Bundles bundles) {
  LilvWorld* world = World(bundles);
  LilvNode* name = lilv_new_uri(world, uri.c_str());
  m_plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), name);
  lilv_node_free(name);
  if (m_plugin == nullptr) throw std::runtime_error("no plug-in " + uri);
  m_map = {this, &Lv2Instance::Map};
  const LV2_URID int_type = Map(this, LV2_ATOM__Int);
  // The values point at m_block_lengths (1 and 8192), and the all-zero entry ends the list. Both
  // arrays are members, so the pointers last as long as the instance.
  m_options = {{LV2_OPTIONS_INSTANCE, 0, Map(this, LV2_BUF_SIZE__minBlockLength), sizeof(int32_t),
                int_type, &m_block_lengths[0]},
               {LV2_OPTIONS_INSTANCE, 0, Map(this, LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
                int_type, &m_block_lengths[1]},
               {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
  const LV2_Feature map_feature = {LV2_URID__map, &m_map};
  const LV2_Feature options_feature = {LV2_OPTIONS__options, m_options.data()};
  const LV2_Feature bounded = {LV2_BUF_SIZE__boundedBlockLength, nullptr};
  const LV2_Feature* const features[] = {&map_feature, &options_feature, &bounded, nullptr};
  m_instance = lilv_plugin_instantiate(m_plugin, sample_rate, features);
  if (m_instance == nullptr) throw std::runtime_error(uri + " cannot be instantiated");
  m_port_count = lilv_plugin_get_num_ports(m_plugin);
  m_controls.assign(m_port_count, 0.0f);
  m_buffers.assign(m_port_count, std::vector<float>(kMaxRun, 0.0f));
  m_unconnected.assign(m_port_count, false);
  std::vector<float> defaults(m_port_count, 0.0f);
  lilv_plugin_get_port_ranges_float(m_plugin, nullptr, nullptr, defaults.data());
  for (uint32_t i = 0; i < m_port_count; ++i) {
    const LilvPort* port = lilv_plugin_get_port_by_index(m_plugin, i);
    const bool input = Is(world, m_plugin, port, LV2_CORE__InputPort);
    // A later match overrides an earlier one. A CV output matches none of these tests and stays
    // kOther, but still gets a buffer and a connection.
    Kind kind = kOther;
    if (Is(world, m_plugin, port, LV2_CORE__AudioPort)) kind = input ? kAudioIn : kAudioOut;
    if (Is(world, m_plugin, port, LV2_CORE__ControlPort)) kind = input ? kControlIn : kControlOut;
    if (Is(world, m_plugin, port, LV2_CORE__CVPort) && input) kind = kCvIn;
    if (Is(world, m_plugin, port, LV2_ATOM__AtomPort)) kind = input ? kAtomIn : kAtomOut;
    m_kind.push_back(kind);
    // lilv reports NaN for a port without a default; such a port starts at 0.
    m_controls[i] = std::isnan(defaults[i]) ? 0.0f : defaults[i];
    if (kind == kCvIn) std::fill(m_buffers[i].begin(), m_buffers[i].end(), m_controls[i]);
  }
  ResetAtoms();
  ConnectAll();
  Activate();
}

Lv2Instance::~Lv2Instance() {
  // A test may have left the instance deactivated, and LV2 wants each deactivate to answer an
  // activate.
  if (m_active) lilv_instance_deactivate(m_instance);
  lilv_instance_free(m_instance);
}

void Lv2Instance::ResetAtoms() {
  // An empty sequence in; the whole buffer offered for one out.
  for (uint32_t i = 0; i < m_port_count; ++i) {
    if (m_kind[i] != kAtomIn && m_kind[i] != kAtomOut) continue;
    auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(m_buffers[i].data());
    sequence->atom.type = Map(this, LV2_ATOM__Sequence);
    // The size counts what follows the 8-byte atom header: 8 for an empty sequence, 8192 * 4 - 8 =
    // 32760 for an output. Run resets this before each call, since the plug-in writes its own size
    // over the capacity.
    sequence->atom.size = m_kind[i] == kAtomIn
                              ? sizeof(LV2_Atom_Sequence_Body)
                              : static_cast<uint32_t>(kMaxRun * sizeof(float) - sizeof(LV2_Atom));
    sequence->body = {0, 0};
  }
}

void Lv2Instance::ConnectAll() {
  for (uint32_t i = 0; i < m_port_count; ++i) {
    const bool single = m_kind[i] == kControlIn || m_kind[i] == kControlOut;
    void* data =
        single ? static_cast<void*>(&m_controls[i]) : static_cast<void*>(m_buffers[i].data());
    lilv_instance_connect_port(m_instance, i, m_unconnected[i] ? nullptr : data);
  }
}

uint32_t Lv2Instance::Index(const std::string& symbol) const {
  for (uint32_t i = 0; i < m_port_count; ++i) {
    if (Symbol(i) == symbol) return i;
  }
  throw std::runtime_error("no port " + symbol);
}

std::string Lv2Instance::Symbol(uint32_t port) const {
  return lilv_node_as_string(
      lilv_port_get_symbol(m_plugin, lilv_plugin_get_port_by_index(m_plugin, port)));
}

// m_controls is written for a CV port too, because Value reads it and the module reference is
// rendered from it. The fill also wipes out whatever SetCv wrote before.
void Lv2Instance::Set(const std::string& symbol, float value) {
  const uint32_t i = Index(symbol);
  m_controls[i] = value;
  if (m_kind[i] == kCvIn) std::fill(m_buffers[i].begin(), m_buffers[i].end(), value);
}

void Lv2Instance::SetCv(const std::string& symbol, uint32_t from, float value) {
  std::vector<float>& buffer = m_buffers[Index(symbol)];
  // A `from` of kMaxRun or more fills nothing. m_controls is left alone, so Value still gives the
  // level of the last Set.
  std::fill(buffer.begin() + std::min<uint32_t>(from, kMaxRun), buffer.end(), value);
}

void Lv2Instance::Disconnect(const std::string& symbol) {
  m_unconnected[Index(symbol)] = true;
  ConnectAll();
}

// `call` must lie between 1 and kMaxRun: the port buffers hold no more than that, and with 0 the
// loop would not advance. For 5000 samples and a call of 300 it makes sixteen full runs and one of
// 200.
std::vector<float> Lv2Instance::Run(const std::vector<float>& in, uint32_t call, bool in_place) {
  std::vector<uint32_t> ins, outs;
  for (uint32_t i = 0; i < m_port_count; ++i) {
    if (m_kind[i] == kAudioIn) ins.push_back(i);
    if (m_kind[i] == kAudioOut) outs.push_back(i);
  }
  if (ins.empty() || outs.empty()) throw std::runtime_error("no audio input or output");
  float* const in_buffer = m_buffers[ins[0]].data();
  float* const out_buffer = in_place ? in_buffer : m_buffers[outs[0]].data();
  lilv_instance_connect_port(m_instance, outs[0], out_buffer);
  std::vector<float> out;
  out.reserve(in.size());
  for (size_t done = 0; done < in.size();) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(call, in.size() - done));
    // The input is copied afresh for each call; in place, the previous call has written its output
    // over it.
    for (uint32_t port : ins) {
      std::copy(in.begin() + done, in.begin() + done + n, m_buffers[port].data());
    }
    ResetAtoms();
    // Only run() itself is timed, not the copying or the atom reset.
    const auto t0 = std::chrono::steady_clock::now();
    lilv_instance_run(m_instance, n);
    m_seconds_in_run +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    out.insert(out.end(), out_buffer, out_buffer + n);
    done += n;
  }
  // Gives the output its own buffer back, so that a later RunZero or Run does not go on sharing
  // the input's.
  lilv_instance_connect_port(m_instance, outs[0], m_buffers[outs[0]].data());
  return out;
}

void Lv2Instance::RunZero() {
  lilv_instance_run(m_instance, 0);
}

// Port connections and values survive a Deactivate and Activate pair. Neither method checks
// m_active, so callers have to keep them in turn.
void Lv2Instance::Deactivate() {
  lilv_instance_deactivate(m_instance);
  m_active = false;
}

void Lv2Instance::Activate() {
  lilv_instance_activate(m_instance);
  m_active = true;
}
