#include "Lv2Instance.h"

#include <lv2/core/lv2.h>

#include <algorithm>
#include <stdexcept>

namespace {

LilvWorld* World() {
  static LilvWorld* world = [] {
    LilvWorld* w = lilv_world_new();
    LilvNode* bundle = lilv_new_file_uri(w, nullptr, SE_LV2_BUNDLE "/");
    lilv_world_load_bundle(w, bundle);
    lilv_node_free(bundle);
    return w;
  }();
  return world;
}

bool Is(const LilvPlugin* plugin, const LilvPort* port, const char* uri) {
  LilvNode* node = lilv_new_uri(World(), uri);
  const bool is = lilv_port_is_a(plugin, port, node);
  lilv_node_free(node);
  return is;
}

}  // namespace

Lv2Instance::Lv2Instance(const std::string& uri, double sample_rate) {
  LilvNode* name = lilv_new_uri(World(), uri.c_str());
  m_plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(World()), name);
  lilv_node_free(name);
  if (m_plugin == nullptr) throw std::runtime_error("no plug-in " + uri + " in " SE_LV2_BUNDLE);
  m_instance = lilv_plugin_instantiate(m_plugin, sample_rate, nullptr);
  if (m_instance == nullptr) throw std::runtime_error(uri + " cannot be instantiated");
  m_port_count = lilv_plugin_get_num_ports(m_plugin);
  m_controls.assign(m_port_count, 0.0f);
  m_buffers.assign(m_port_count, std::vector<float>(kMaxRun, 0.0f));
  m_unconnected.assign(m_port_count, false);
  std::vector<float> defaults(m_port_count, 0.0f);
  lilv_plugin_get_port_ranges_float(m_plugin, nullptr, nullptr, defaults.data());
  for (uint32_t i = 0; i < m_port_count; ++i) {
    const LilvPort* port = lilv_plugin_get_port_by_index(m_plugin, i);
    const bool input = Is(m_plugin, port, LV2_CORE__InputPort);
    m_kind.push_back(Is(m_plugin, port, LV2_CORE__AudioPort) ? (input ? 0 : 1)
                     : Is(m_plugin, port, LV2_CORE__CVPort)  ? 3
                                                             : 2);
    m_controls[i] = defaults[i];
    if (m_kind[i] == 3) std::fill(m_buffers[i].begin(), m_buffers[i].end(), defaults[i]);
  }
  ConnectAll();
  Activate();
}

Lv2Instance::~Lv2Instance() {
  if (m_active) lilv_instance_deactivate(m_instance);
  lilv_instance_free(m_instance);
}

void Lv2Instance::ConnectAll() {
  for (uint32_t i = 0; i < m_port_count; ++i) {
    void* data = m_kind[i] == 2 ? static_cast<void*>(&m_controls[i])
                                : static_cast<void*>(m_buffers[i].data());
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

bool Lv2Instance::IsInput(uint32_t port) const {
  return m_kind[port] >= 2;
}

void Lv2Instance::Set(const std::string& symbol, float value) {
  const uint32_t i = Index(symbol);
  m_controls[i] = value;
  if (m_kind[i] == 3) std::fill(m_buffers[i].begin(), m_buffers[i].end(), value);
}

void Lv2Instance::SetCv(const std::string& symbol, uint32_t from, float value) {
  std::vector<float>& buffer = m_buffers[Index(symbol)];
  std::fill(buffer.begin() + std::min<uint32_t>(from, kMaxRun), buffer.end(), value);
}

void Lv2Instance::Disconnect(const std::string& symbol) {
  m_unconnected[Index(symbol)] = true;
  ConnectAll();
}

std::vector<float> Lv2Instance::Run(const std::vector<float>& in, uint32_t call, bool in_place) {
  uint32_t audio_in = 0, audio_out = 0;
  for (uint32_t i = 0; i < m_port_count; ++i) {
    if (m_kind[i] == 0) audio_in = i;
    if (m_kind[i] == 1) audio_out = i;
  }
  float* const in_buffer = m_buffers[audio_in].data();
  float* const out_buffer = in_place ? in_buffer : m_buffers[audio_out].data();
  lilv_instance_connect_port(m_instance, audio_out, out_buffer);
  std::vector<float> out;
  out.reserve(in.size());
  for (size_t done = 0; done < in.size();) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(call, in.size() - done));
    std::copy(in.begin() + done, in.begin() + done + n, in_buffer);
    lilv_instance_run(m_instance, n);
    out.insert(out.end(), out_buffer, out_buffer + n);
    done += n;
  }
  lilv_instance_connect_port(m_instance, audio_out, m_buffers[audio_out].data());
  return out;
}

void Lv2Instance::RunZero() {
  lilv_instance_run(m_instance, 0);
}

void Lv2Instance::Deactivate() {
  lilv_instance_deactivate(m_instance);
  m_active = false;
}

void Lv2Instance::Activate() {
  lilv_instance_activate(m_instance);
  m_active = true;
}
