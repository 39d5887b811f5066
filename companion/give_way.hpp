// Who gives way when every place is taken: the address holding the most places gives up its
// oldest one. A phone asking once keeps its place while a few hosts fill the rest.
#pragma once

#include <cstddef>
#include <map>
#include <string_view>

namespace companion {

// The place in [first, last) that gives way, or `last` when none may. Every place counts for
// its address (`address_of`); only those that `may_go` can be chosen. Among the addresses that
// have one, the one holding the most places gives up its oldest (`older`); a tie goes to the
// address whose candidate is oldest.
template <class It, class AddressOf, class Older, class MayGo>
It place_to_give_way(It first, It last, AddressOf address_of, Older older, MayGo may_go) {
  struct Holder {
    std::size_t places = 0;
    It oldest;
  };
  std::map<std::string_view, Holder> holders;
  for (auto it = first; it != last; ++it) {
    auto& h = holders.try_emplace(std::string_view(address_of(*it)), Holder{0, last}).first->second;
    ++h.places;
    if (may_go(*it) && (h.oldest == last || older(*it, *h.oldest))) h.oldest = it;
  }
  It chosen = last;
  std::size_t most = 0;
  for (const auto& [address, h] : holders) {
    if (h.oldest == last) continue;
    if (chosen == last || h.places > most || (h.places == most && older(*h.oldest, *chosen))) {
      chosen = h.oldest;
      most = h.places;
    }
  }
  return chosen;
}

}  // namespace companion
