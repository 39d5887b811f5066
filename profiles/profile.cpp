/*
 * Describes the profile document once, as a codec record, and runs JSON reading and writing
 * through it. Text in either direction goes straight to the codec. A JSON value for validation
 * takes another path: the codec walks the profile and calls a sink, which forwards the events to a
 * JSON builder and corrects single-precision numbers on the way. The builder's result is taken
 * once the walk has ended.
 */
#include "profiles/profile.hpp"

#include <cmath>
#include <cstdlib>

namespace profiles {

namespace {

// Passed to omit_when below, so that empty virtual_inputs and input_rules are left out of what is
// written.
template <class V>
bool is_empty(const std::vector<V>& v) {
  return v.empty();
}

// Builds the JSON value, but hands each single-precision number over as the double nearest to
// its shortest decimal text.
class ValueSink final : public codec::Sink {
 public:
  void begin_map() override { b_.begin_map(); }
  void key(std::string_view k) override { b_.key(k); }
  void end_map() override { b_.end_map(); }
  void begin_list() override { b_.begin_list(); }
  void end_list() override { b_.end_list(); }
  void null() override { b_.null(); }
  void boolean(bool v) override { b_.boolean(v); }
  void uinteger(std::uint64_t u) override { b_.uinteger(u); }
  void integer(std::int64_t i) override { b_.integer(i); }
  void f32(float f) override {
    if (!std::isfinite(f)) {
      b_.null();
      return;
    }
    // Widening the float directly would keep its binary error: 0.2f becomes 0.20000000298023224,
    // above a schema maximum of 0.2. Going through the shortest text, "0.2", gives the double that
    // the schema's own 0.2 is read as.
    const std::string digits = codec::format_f32_json(f);
    b_.f64(std::strtod(digits.c_str(), nullptr));
  }
  void f64(double d) override { b_.f64(d); }
  void text(std::string_view s) override { b_.text(s); }

  nlohmann::json take() { return b_.take(); }

 private:
  codec::JsonValueBuilder b_;
};

}  // namespace

Profile Profile::create(std::string name) {
  Profile p;
  p.schema_version = kCurrentSchemaVersion;
  p.name = std::move(name);
  p.version = "1.0.0";
  return p;
}

// The static record is built on the first call and shared by later ones. A new member of Profile
// needs a row here, or it is neither read nor written.
const codec::Record<Profile>& codec_describe(const Profile*) {
  static const auto r =
      codec::Record<Profile>("Profile")
          .field("schema_version", &Profile::schema_version)
          .field("name", &Profile::name)
          .field("description", &Profile::description, codec::optional)
          .field("author", &Profile::author, codec::optional)
          .field("version", &Profile::version, codec::optional)
          .field("group", &Profile::group, codec::optional)
          .field("exposed_controls", &Profile::exposed_controls, codec::defaulted)
          .field("controls", &Profile::controls, codec::defaulted)
          .field("inherits", &Profile::inherits, codec::optional)
          .field("aliases", &Profile::aliases, codec::defaulted)
          .field("match", &Profile::match, codec::defaulted)
          .field("bindings", &Profile::bindings, codec::defaulted)
          .field("mapping_blueprint", &Profile::mapping_blueprint, codec::optional)
          .field("virtual_inputs", &Profile::virtual_inputs, codec::defaulted)
          .omit_when(&Profile::virtual_inputs, is_empty<VirtualInput>)
          .field("input_rules", &Profile::input_rules, codec::defaulted)
          .omit_when(&Profile::input_rules, is_empty<InputRule>)
          .field("feature_flags", &Profile::feature_flags, codec::defaulted);
  return r;
}

common::Result<Profile, codec::Error> profile_from_json_text(std::string_view text) {
  return codec::from_json_text<Profile>(text);
}

common::Result<Profile, codec::Error> profile_from_json(const nlohmann::json& value) {
  return codec::from_json<Profile>(value, {codec::Road::JsonValue, {}, true});
}

std::string profile_to_json_text(const Profile& profile, codec::JsonLayout layout) {
  return codec::to_json_text(profile, layout);
}

nlohmann::json profile_to_json_value(const Profile& profile) {
  ValueSink sink;
  codec::encode(sink, profile);
  return sink.take();
}

}  // namespace profiles
