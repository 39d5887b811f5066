// The records the page receives, as the codec describes them, and their TypeScript
// declarations (written at build time into the interface's sources by kestrelink_record_types).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "codec/shape.hpp"

namespace app::record_types {

struct NamedRecord {
  std::string_view name;  // the declaration's name; empty: the description's own
  codec::ShapeFn shape;
};

// An event whose payload's keys stand beside its "type".
struct EventRecord {
  std::string_view type;
  std::string_view name;
  codec::ShapeFn payload;
};

// What answers and events carry, declared under their own names.
std::span<const NamedRecord> records();
std::span<const EventRecord> events();

// The declared record whose description has this name (a record's, enumeration's or union's
// own name, not an alias), or null.
codec::ShapeFn declared(std::string_view name);

// Declares every record into `w`.
void declare(codec::TypeScriptWriter& w);

// The declarations file's first lines.
std::string_view header();

// The whole declarations file.
std::string typescript();

}  // namespace app::record_types
