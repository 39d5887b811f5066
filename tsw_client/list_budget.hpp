// What decoding one listing answer may cost: the answer's values, and the bytes of the nodes
// made from them (paths grow with depth, so a small text can make a large tree). Past either
// the decode ends before the whole tree is made.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/result.hpp"
#include "tsw_client/answers.hpp"
#include "tsw_client/error.hpp"
#include "tsw_client/list.hpp"

namespace tsw_client {

// The largest answer that a listing reads (16 MiB), made of real nodes, keeps within both, also
// when its nodes are dense in endpoints (an item every six bytes or so).
struct ListBudget {
  std::size_t max_values = 3u << 20;
  std::size_t max_tree_bytes = 64u << 20;
};

// parse_list_response within a budget. The deadline check `stop` is asked while the text is
// read and while the nodes are made; once it answers true the decode ends with "deadline passed
// while decoding". Past the budget it ends with "value limit exceeded at line L column C" or
// "list response exceeds N bytes in memory".
common::Result<ListNode, TswError> parse_list_response(std::string_view path, std::string_view body,
                                                       ListAnswer answer, const StopCheck& stop,
                                                       const ListBudget& budget);

}  // namespace tsw_client
