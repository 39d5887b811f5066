// The codec: strict readers and exact writers for YAML, JSON text and JSON values.
//
// A record states its fields once; reading and writing on every road follow from that.
//
//   struct LiveWeatherConfig {
//     bool enabled = false;
//     std::uint32_t poll_interval_secs = 600;
//     std::optional<std::string> note;               // optional: absent or null = unset
//   };
//   const codec::Record<LiveWeatherConfig>& codec_describe(const LiveWeatherConfig*) {
//     static const auto r = codec::Record<LiveWeatherConfig>("LiveWeatherConfig")
//         .field("enabled", &LiveWeatherConfig::enabled, codec::defaulted)
//         .field("poll_interval_secs", &LiveWeatherConfig::poll_interval_secs, codec::defaulted)
//         .field("note", &LiveWeatherConfig::note, codec::optional);
//     return r;
//   }
//
//   auto cfg = codec::from_json<LiveWeatherConfig>(json_value);     // JSON value road
//   auto cfg = codec::from_json_text<LiveWeatherConfig>(text);      // JSON text road
//   auto cfg = codec::from_yaml<LiveWeatherConfig>(text);           // YAML road
//   if (!cfg) log(cfg.error().to_string());  // "invalid type: floating point `75.0`, expected
//                                            //  u32", with " at line L column C" on text roads
//   std::string j = codec::to_json_text(*cfg, codec::JsonLayout::Indented);
//   nlohmann::json v = codec::to_json_value(*cfg);                  // sorted keys, f32 widened
//   auto y = codec::to_yaml(*cfg);                                  // Result<std::string, Error>
//
// codec_describe is a free function in the record's namespace, found by argument-dependent
// lookup; it may also return a codec::Enum<E> (unit enumerations), a codec::Tagged<V> (unions
// tagged by "type", V a std::variant) or a codec::Untagged<V> (unions tried in order):
//
//   using Trigger = std::variant<ButtonPressed, ButtonHeld, AxisCrossesAbove>;
//   const codec::Tagged<Trigger>& codec_describe(const Trigger*) {
//     static const auto t = codec::Tagged<Trigger>("InputRuleTrigger")
//         .variant<ButtonPressed>("button_pressed", "ButtonPressed")   // empty struct: no fields
//         .variant<ButtonHeld>("button_held", "ButtonHeld")             // has its own Record
//         .variant<AxisCrossesAbove>("axis_crosses_above", "AxisCrossesAbove");
//     return t;
//   }
//   const codec::Enum<HatDirection>& codec_describe(const HatDirection*) {
//     static const codec::Enum<HatDirection> e("HatDirection", {{"N", HatDirection::N}, ...});
//     return e;
//   }
//   // A record whose unknown keys form a union (the keys of a rule's definition):
//   //   .rest(&InputRule::definition)   with an Untagged<Definition> of Records.
//
// Fields that need their own rules take a reader and a writer:
//   .field_with("id", &Entry::id, codec::required, read_fn, write_fn)
// where read_fn(const codec::Value&, codec::Ctx&, M&) -> codec::Status uses the plain readers
// of decode.hpp (decode_text, decode_unsigned, decode_unit_variant, ...) and the Ctx's error
// builders, and write_fn(codec::Sink&, const M&) writes events. A field is left out on writing
// when it is an unset optional or when .omit_when(&T::member, pred) holds.
//
// Null is described as "unit value" on the YAML road and "null" on the JSON roads; a record
// whose readers say otherwise passes codec::Options{road, "unit value"}.
//
// Headers: value.hpp (the parsed value), read.hpp (parsers), decode.hpp (Ctx, plain readers,
// entry points), record.hpp (Record, Enum, Tagged, Untagged), write.hpp (sinks, encode),
// numbers.hpp (float texts), error.hpp (Error).
#pragma once

#include "codec/decode.hpp"
#include "codec/error.hpp"
#include "codec/numbers.hpp"
#include "codec/read.hpp"
#include "codec/record.hpp"
#include "codec/value.hpp"
#include "codec/write.hpp"
