#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "HostMatch.h"

// Hash and equality for maps keyed by target key under the host match (ASCII letters folded), with
// look-ups by string_view that make no copy.
struct TTargetKeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const {
    // FNV-1a over the folded bytes: the keys are short, and equal keys must hash alike.
    std::size_t hash = 14695981039346656037ull;
    for (const char c : key) {
      hash = (hash ^ static_cast<unsigned char>(FoldHostUnit(c))) * 1099511628211ull;
    }
    return hash;
  }
};

struct TTargetKeyEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return SameHost(a, b); }
};
