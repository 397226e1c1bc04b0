/*
 * Turns a module's pins into the list settings that checks run it with. The constructor notes the
 * list inputs that have items and multiplies their item counts. Configs then puts the default
 * choice first and adds either each other combination or random draws. The pin vector is held by
 * reference and must outlive the enumerator, and each pin's index must equal its position in that
 * vector.
 */
#include "ConfigEnumerator.h"

#include <algorithm>

ConfigEnumerator::ConfigEnumerator(const std::vector<PinInfo>& pins) : m_pins(pins) {
  for (const PinInfo& pin : m_pins) {
    if (pin.IsInput() && pin.IsList() && !pin.items.empty()) {
      m_lists.push_back(pin.index);
      // Clamping after each factor keeps the product from wrapping around when there are many
      // lists.
      m_combinations = std::min<size_t>(m_combinations * pin.items.size(), 1u << 20);
    }
  }
}

std::vector<ListConfig> ConfigEnumerator::Configs(size_t limit, SplitMix64& random) const {
  const Choice defaults = Defaults();
  std::vector<ListConfig> configs{Make(defaults)};
  // The limit does not count the defaults. Lists of 3 and 4 items make 12 combinations: limit 16
  // yields 12 configurations, limit 8 yields 9.
  std::vector<ListConfig> rest = m_combinations <= limit ? Every(defaults) : Drawn(limit, random);
  // Shuffled before being appended, so the defaults stay at the front.
  for (size_t i = rest.size(); i > 1; --i) std::swap(rest[i - 1], rest[random.Next() % i]);
  configs.insert(configs.end(), rest.begin(), rest.end());
  return configs;
}

ListConfig ConfigEnumerator::Make(const Choice& choice) const {
  ListConfig config;
  for (size_t k = 0; k < m_lists.size(); ++k) {
    const PinInfo& pin = m_pins[m_lists[k]];
    const ListItem& item = pin.items[choice[k]];
    config.items.emplace_back(pin.index, item.value);
    if (item.value != pin.DefaultItem()) {
      config.text += (config.text.empty() ? "" : ", ") + pin.label + "=" + item.text;
    }
  }
  if (config.text.empty()) config.text = "defaults";
  return config;
}

ConfigEnumerator::Choice ConfigEnumerator::Defaults() const {
  Choice defaults;
  for (int32_t index : m_lists) {
    const PinInfo& pin = m_pins[index];
    size_t k = 0;
    while (k < pin.items.size() && pin.items[k].value != pin.DefaultItem()) ++k;
    // A default value that matches no item falls back to the first item, so the index stays valid.
    defaults.push_back(k < pin.items.size() ? k : 0);
  }
  return defaults;
}

std::vector<ListConfig> ConfigEnumerator::Every(const Choice& defaults) const {
  std::vector<ListConfig> every;
  for (size_t n = 0; n < m_combinations; ++n) {
    Choice choice;
    // Reads n as a mixed-radix number, first list fastest. With 3 and 4 items, n = 5 gives 5 % 3 =
    // 2, then 1 % 4 = 1.
    size_t rem = n;
    for (int32_t index : m_lists) {
      choice.push_back(rem % m_pins[index].items.size());
      rem /= m_pins[index].items.size();
    }
    if (choice != defaults) every.push_back(Make(choice));
  }
  return every;
}

std::vector<ListConfig> ConfigEnumerator::Drawn(size_t count, SplitMix64& random) const {
  std::vector<ListConfig> drawn;
  for (size_t n = 0; n < count; ++n) {
    Choice choice;
    // Draws are independent, so a combination can repeat or equal the defaults.
    for (int32_t index : m_lists) choice.push_back(random.Next() % m_pins[index].items.size());
    drawn.push_back(Make(choice));
  }
  return drawn;
}
