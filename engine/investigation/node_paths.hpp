// Node paths of the game's endpoint tree and the endpoints that must never be read, shared by
// the tree tools and endpoint investigation.
#pragma once

#include <string>
#include <string_view>

namespace engine::investigation {

// The form that begins with "Root": leading and trailing "/" removed, "" and "Root" give
// "Root", "Root/..." stays, anything else gets "Root/" in front. Idempotent.
std::string normalize_node_path(std::string_view path);

// Whether reading the endpoint would make the game act: "Function." followed by "Set",
// "Jump", "Ask" or "Record". Letter case is ignored, since the game's names are matched
// without it.
bool is_unsafe_export_endpoint(std::string_view endpoint_name);

}  // namespace engine::investigation
