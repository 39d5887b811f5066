// The three roads into a parsed Value: YAML text (libyaml's event parser), strict JSON text
// (our own parser, repeated keys kept), and nlohmann JSON values.
#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "codec/error.hpp"
#include "codec/value.hpp"

namespace codec {

struct YamlLimits {
  // Nested lists and mappings allowed; one more fails with "recursion limit exceeded".
  std::size_t max_depth = kMaxDepth;
  // Aliases are followed by copying the anchored node; the expansions, and the nodes copied,
  // may number at most this many per event of the document itself, and never more than
  // max_alias_nodes copied nodes, so that a
  // small crafted file ("billion laughs") fails with "repetition limit exceeded" at once.
  std::size_t alias_expansion_factor = 100;
  std::size_t max_alias_nodes = 1'000'000;
};

// A parsed YAML text: its one document. A second document does not fail the parse at once
// ("deserializing from YAML containing more than one document is not supported" is held in
// `after`), because the reader reports the first document's own faults first.
struct YamlDocument {
  Value root;
  std::optional<Error> after;
};

// Parses exactly one document. Plain scalars are typed by the YAML 1.2 core schema (null, ~,
// true/True/TRUE, false..., decimal/0x/0o/0b integers, floats, .inf, .nan; a run of digits
// with a leading zero stays text); quoted and block scalars are text. Every scalar keeps its
// written text, style, tag and marks. An empty text fails with "EOF while parsing a value".
common::Result<YamlDocument, Error> parse_yaml_document(std::string_view text,
                                                        const YamlLimits& limits = {});
// The same, failing on a second document.
common::Result<Value, Error> parse_yaml(std::string_view text, const YamlLimits& limits = {});

struct JsonLimits {
  // Nested arrays and objects allowed; one more fails with "recursion limit exceeded".
  std::size_t max_depth = kMaxDepth;
  // Asked every few hundred values; once it answers true the reading ends with "deadline
  // passed while decoding" (kind Limit), so that a huge answer cannot outlast its request.
  std::function<bool()> stop;
};

// Strict JSON text (RFC 8259): a byte-order mark, comments, trailing commas, leading zeros
// and lone surrogates are refused with the reader's texts and "at line L column C". Integers
// stay apart from floats (31270 is UInt, 31270.0 Float); repeated keys are kept in order.
// Nodes carry start and end marks (the end mark is the position the reader reports).
common::Result<Value, Error> parse_json_text(std::string_view text, const JsonLimits& limits = {});

// Whether a JSON text opens more than `limit` nested arrays and objects at some point, found
// without reading it into values (strings are passed over with their escapes), so that a
// reader that recurses can refuse the text before it starts.
bool json_text_nests_deeper(std::string_view text, std::size_t limit = kMaxDepth);

// A JSON value as nlohmann holds it: objects in ascending byte order of their keys, each key
// once. No marks. Nesting deeper than kMaxDepth fails with "recursion limit exceeded".
common::Result<Value, Error> from_json_value(const nlohmann::json& json);

// The other way: scalars as read, keys as their texts (a later repeat wins), and numbers that
// JSON cannot hold (YAML's .inf and .nan) as null. The same depth bound.
common::Result<nlohmann::json, Error> to_nlohmann_json(const Value& v);

// YAML core-schema tests, shared with the YAML writer's quoting rules.
bool yaml_is_null_text(std::string_view s);  // ~ null Null NULL (not the empty text)
bool yaml_is_bool_text(std::string_view s);  // true True TRUE false False FALSE
// The type a plain scalar of this text reads as (Text when it is none of the others).
Value yaml_plain_scalar(std::string_view s);
// Whether it reads as Text, found without making the value for most texts.
bool yaml_plain_scalar_is_text(std::string_view s);

}  // namespace codec
