// The value wrappers of the DMI snapshot, the tag of a value's source (its confidence and
// provenance are the typed dashboard's) and the JSON form of the simulator connection record. Each
// type has one JSON form wherever it is carried: as text its keys stand in field order, as a value
// tree (the companion paths) sorted by key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "codec/record.hpp"
#include "engine/core/events.hpp"
#include "engine/dashboard_feed/confidence.hpp"

namespace engine::dmi {

enum class ValueSource : std::uint8_t { TswApi, BundledMetadata, Derived, Unknown };
// A value's confidence and provenance are the typed dashboard's, handed on unchanged.
using dashboard_feed::Confidence;
using dashboard_feed::Provenance;

const codec::Enum<ValueSource>& codec_describe(const ValueSource*);

// One value with its origin. T is double, std::string, bool or std::int32_t. No key is ever
// left out: an absent value, endpoint or time, and a number that is not finite, is null.
template <class T>
struct ObservedValue {
  std::optional<T> value;
  ValueSource source = ValueSource::Unknown;
  Confidence confidence = Confidence::Unknown;
  std::optional<std::string> endpoint;
  std::optional<std::uint64_t> observed_at_ms;
  std::optional<std::uint64_t> age_ms;
  Provenance provenance = Provenance::Unavailable;

  bool operator==(const ObservedValue&) const = default;
};

// An observed value without provenance. T is double or std::string.
template <class T>
struct EndpointValue {
  std::optional<T> value;
  ValueSource source = ValueSource::Unknown;
  Confidence confidence = Confidence::Unknown;
  std::optional<std::string> endpoint;
  std::optional<std::uint64_t> observed_at_ms;
  std::optional<std::uint64_t> age_ms;

  bool operator==(const EndpointValue&) const = default;
};

// The keys that every observed value and endpoint value share, in their order.
template <class R>
codec::Record<R>& origin_fields(codec::Record<R>& r) {
  return r.field("source", &R::source)
      .field("confidence", &R::confidence)
      .field("endpoint", &R::endpoint)
      .field("observed_at_ms", &R::observed_at_ms)
      .field("age_ms", &R::age_ms);
}

template <class T>
const codec::Record<ObservedValue<T>>& codec_describe(const ObservedValue<T>*) {
  using R = ObservedValue<T>;
  static const auto r = [] {
    codec::Record<R> rec("ObservedValue");
    rec.declared_as(codec::instance_name<T>("Observed"));
    rec.field("value", &R::value);
    origin_fields(rec).field("provenance", &R::provenance);
    return rec;
  }();
  return r;
}

template <class T>
const codec::Record<EndpointValue<T>>& codec_describe(const EndpointValue<T>*) {
  using R = EndpointValue<T>;
  static const auto r = [] {
    codec::Record<R> rec("EndpointValue");
    rec.declared_as(codec::instance_name<T>("Endpoint"));
    rec.field("value", &R::value);
    origin_fields(rec);
    return rec;
  }();
  return r;
}

using ObservedNumber = ObservedValue<double>;
using ObservedText = ObservedValue<std::string>;
using ObservedFlag = ObservedValue<bool>;
using ObservedWhole = ObservedValue<std::int32_t>;
using EndpointNumber = EndpointValue<double>;
using EndpointText = EndpointValue<std::string>;

}  // namespace engine::dmi
