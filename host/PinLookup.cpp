/*
 * Turns a typed pin name into a host pin index by trying looser and looser comparisons. Labels and
 * names are cut into lower-case words by Words, so case, doubled spaces and parentheses drop out
 * of the later steps. Find tries the exact label, then a plain number, then whole word lists, then
 * short names; Index calls it and turns a -1 into an error that lists the pins.
 */
#include "PinLookup.h"

#include <algorithm>
#include <cctype>

#include "HostError.h"

namespace {

// A hyphen is not in the set, so "Pre-Delay" stays one word.
bool IsSeparator(char c) {
  return c == ' ' || c == '\t' || c == ':' || c == '(' || c == ')';
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// The label without a parenthesised note at its end: "Pre-Delay (ms)" -> "Pre-Delay".
std::string Head(const std::string& label) {
  const std::string trimmed = Trim(label);
  if (trimmed.empty() || trimmed.back() != ')') return trimmed;
  const size_t open = trimmed.rfind('(');
  return open == std::string::npos ? trimmed : Trim(trimmed.substr(0, open));
}

// The size test comes first because std::equal reads as many words from the label as the tail
// holds.
bool EndsWith(const std::vector<std::string>& words, const std::vector<std::string>& tail) {
  return tail.size() <= words.size() && std::equal(tail.rbegin(), tail.rend(), words.rbegin());
}

std::string Labels(const std::vector<PinInfo>& pins, const std::vector<int32_t>& indices) {
  std::string names;
  for (int32_t index : indices) names += (names.empty() ? "" : ", ") + pins[index].label;
  return names;
}

}  // namespace

std::vector<std::string> PinLookup::Words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  // The added space ends the last word, so no second push is needed after the loop.
  for (char c : text + ' ') {
    if (IsSeparator(c)) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return words;
}

bool PinLookup::IsShortName(const std::string& label, const std::string& name) {
  const std::vector<std::string> wanted = Words(name);
  // A name such as "()" has no words, and an empty tail would fit every label.
  if (wanted.empty()) return false;
  const std::vector<std::string> words = Words(label);
  if (wanted.size() == 1 && std::find(words.begin(), words.end(), wanted[0]) != words.end()) {
    return true;
  }
  // "Voice Level" is a tail of "Voice Level (dB)" only once Head has dropped the note.
  return EndsWith(words, wanted) || EndsWith(Words(Head(label)), wanted);
}

int32_t PinLookup::Find(const std::string& typed) const {
  const std::string name = Trim(typed);
  if (name.empty()) return -1;
  for (const PinInfo& pin : m_pins) {
    if (pin.label == name) return pin.index;
  }
  if (std::all_of(name.begin(), name.end(),
                  [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    // At most five digits keeps std::stoi in range. An all-digit name that is no index stops here
    // with -1: with four pins, "9" is not tried as a word of "Osc 9".
    if (name.size() < 6 && std::stoi(name) < static_cast<int32_t>(m_pins.size())) {
      return std::stoi(name);
    }
    return -1;
  }
  // Case-blind whole labels first, then short names; the first step that
  // fits any pin decides.
  const std::vector<std::string> wanted = Words(name);
  for (int step = 0; step < 2; ++step) {
    std::vector<int32_t> matches;
    for (const PinInfo& pin : m_pins) {
      const bool fits = step == 0 ? Words(pin.label) == wanted : IsShortName(pin.label, name);
      if (fits) matches.push_back(pin.index);
    }
    if (matches.size() == 1) return matches[0];
    if (matches.size() > 1) {
      throw HostError(HostError::Kind::kPin, "pin '" + name + "' is ambiguous (it could be " +
                                                 Labels(m_pins, matches) + ")");
    }
  }
  return -1;
}

int32_t PinLookup::Index(const std::string& name) const {
  const int32_t index = Find(name);
  if (index >= 0) return index;
  std::vector<int32_t> all;
  for (const PinInfo& pin : m_pins) all.push_back(pin.index);
  throw HostError(HostError::Kind::kPin,
                  "unknown pin '" + Trim(name) + "' (pins: " + Labels(m_pins, all) + ")");
}
