/*
 * Describes to the codec which control drives a binding. A BindingSource reads its device key
 * itself and passes the remaining keys to the untagged kind, which tries the small records until
 * one fits. Those records are told apart by their key names alone, so each kind needs a key that
 * no other kind uses.
 */
#include "profiles/binding_source.hpp"

#include "profiles/enum_index.hpp"

namespace profiles {

// The table follows the enum's order, N as 0 up to Center as 8. Keep both in step, because a
// direction can also arrive as a number.
const codec::Enum<HatDirection>& codec_describe(const HatDirection*) {
  static const codec::Enum<HatDirection> e("HatDirection", {{"N", HatDirection::N},
                                                            {"NE", HatDirection::NE},
                                                            {"E", HatDirection::E},
                                                            {"SE", HatDirection::SE},
                                                            {"S", HatDirection::S},
                                                            {"SW", HatDirection::SW},
                                                            {"W", HatDirection::W},
                                                            {"NW", HatDirection::NW},
                                                            {"Center", HatDirection::Center}});
  return e;
}

namespace source_kind {

namespace {
// A command's argument may give the direction by its number too; a stored file names it.
codec::Status read_direction(const codec::Value& v, codec::Ctx& ctx, HatDirection& out) {
  // On the argument road both "E" and 2 give HatDirection::E. On other roads the ordinary enum
  // decode below applies.
  if (ctx.argument()) return read_by_name_or_index(v, ctx, out);
  return codec::decode(v, ctx, out);
}
// Writing makes no such distinction: a direction that came in as a number goes out through the
// ordinary enum encoding.
void write_direction(codec::Sink& sink, const HatDirection& d) { codec::encode(sink, d); }
}  // namespace

const codec::Record<Axis>& codec_describe(const Axis*) {
  static const auto r = codec::Record<Axis>("Axis").field("axis", &Axis::axis);
  return r;
}
const codec::Record<Button>& codec_describe(const Button*) {
  static const auto r = codec::Record<Button>("Button").field("button", &Button::button);
  return r;
}
const codec::Record<Hat>& codec_describe(const Hat*) {
  static const auto r = codec::Record<Hat>("Hat")
                            .field("hat", &Hat::hat)
                            .field_with("direction", &Hat::direction, codec::required,
                                        read_direction, write_direction);
  return r;
}
const codec::Record<Encoder>& codec_describe(const Encoder*) {
  static const auto r = codec::Record<Encoder>("Encoder").field("encoder", &Encoder::encoder);
  return r;
}
// The key differs from Button's "button", which holds a number, so a text id is not mistaken for a
// physical button.
const codec::Record<VirtualButton>& codec_describe(const VirtualButton*) {
  static const auto r = codec::Record<VirtualButton>("VirtualButton")
                            .field("virtual_button", &VirtualButton::virtual_button);
  return r;
}
const codec::Record<VirtualAxis>& codec_describe(const VirtualAxis*) {
  static const auto r =
      codec::Record<VirtualAxis>("VirtualAxis").field("virtual_axis", &VirtualAxis::virtual_axis);
  return r;
}

// A mapping with "button" fails as Axis for want of its key and then fits Button. Order decides
// only when more than one record would fit.
const codec::Untagged<BindingSourceKind>& codec_describe(const BindingSourceKind*) {
  static const auto u = codec::Untagged<BindingSourceKind>("BindingSourceKind")
                            .alternative<Axis>()
                            .alternative<Button>()
                            .alternative<Hat>()
                            .alternative<Encoder>()
                            .alternative<VirtualButton>()
                            .alternative<VirtualAxis>();
  return u;
}

}  // namespace source_kind

// The kind has no key of its own. {device: virtual, virtual_axis: throttle} gives device "virtual"
// and a VirtualAxis with id "throttle". A kind must therefore never name a field "device".
const codec::Record<BindingSource>& codec_describe(const BindingSource*) {
  static const auto r = codec::Record<BindingSource>("BindingSource")
                            .field("device", &BindingSource::device)
                            .rest(&BindingSource::kind);
  return r;
}

}  // namespace profiles
