// The configurations of a module that the checks walk: each one choice of
// every list input's item, as delivered before open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "PinInfo.h"
#include "SplitMix64.h"

struct ListConfig {
  std::vector<std::pair<int32_t, int16_t>> items;
  std::string text;  // "System=A, Active=ON", or "defaults"
};

class ConfigEnumerator {
 public:
  explicit ConfigEnumerator(const std::vector<PinInfo>& pins);

  // The defaults first; then every other combination of items when there
  // are at most `limit`, else `limit` combinations drawn from `random`. Those
  // come shuffled (from `random` too), so that a check that walks only some
  // of them still meets a mix.
  std::vector<ListConfig> Configs(size_t limit, SplitMix64& random) const;

 private:
  // One item index per list pin.
  using Choice = std::vector<size_t>;
  ListConfig Make(const Choice& choice) const;
  Choice Defaults() const;
  std::vector<ListConfig> Every(const Choice& defaults) const;
  std::vector<ListConfig> Drawn(size_t count, SplitMix64& random) const;

  const std::vector<PinInfo>& m_pins;
  std::vector<int32_t> m_lists;  // the list inputs that have items
  size_t m_combinations = 1;     // of their items, at most 1 << 20
};
