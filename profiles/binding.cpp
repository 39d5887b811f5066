/*
 * Gives the codec the stored names and keys of a binding, and separately searches a binding for
 * numbers that are not finite. Each describer builds its table once, on the first call, and hands
 * out a reference to it; the pointer argument only picks the overload. The finite check passes one
 * Finder through the binding's own numbers and then into the visit overloads for mode and curve,
 * while key scopes build up the path that the message reports. A field added to the record
 * therefore needs a matching line in the check if it can hold a float.
 */
#include "profiles/binding.hpp"

#include <cmath>

#include "profiles/finite.hpp"

namespace profiles {

const codec::Enum<BindingOutputMode>& codec_describe(const BindingOutputMode*) {
  static const codec::Enum<BindingOutputMode> e("BindingOutputMode",
                                                {{"keyboard", BindingOutputMode::Keyboard},
                                                 {"direct", BindingOutputMode::Direct},
                                                 {"virtual", BindingOutputMode::Virtual}});
  return e;
}

const codec::Enum<DispatchPriorityYaml>& codec_describe(const DispatchPriorityYaml*) {
  static const codec::Enum<DispatchPriorityYaml> e(
      "DispatchPriorityYaml", {{"bulk", DispatchPriorityYaml::Bulk},
                               {"interactive", DispatchPriorityYaml::Interactive},
                               {"emergency", DispatchPriorityYaml::Emergency}});
  return e;
}

// Field order matters here: a list is matched by position, so its first item becomes modifier and
// its second target. Swapping the two lines would exchange the roles in list input.
const codec::Record<ModifiedBinding>& codec_describe(const ModifiedBinding*) {
  static const auto r = codec::Record<ModifiedBinding>("ModifiedBinding")
                            .field("modifier", &ModifiedBinding::modifier)
                            .field("target", &ModifiedBinding::target);
  return r;
}

namespace {

// "modified" also reads from a two-item list (modifier, target), in profile files as well;
// the codec gives records a list form on the JSON roads only.
codec::Status read_modified(const codec::Value& v, codec::Ctx& ctx,
                            std::optional<ModifiedBinding>& out) {
  // An empty value has to be caught before decoding, because ModifiedBinding itself has no empty
  // form. The reset also clears whatever the caller's optional held before.
  if (codec::reads_as_none(v, ctx)) {
    out.reset();
    return {};
  }
  // Decoding fills a local, so a failed read returns its error and leaves out as it was.
  ModifiedBinding m;
  if (ctx.yaml_direct() && v.is_list()) {
    // The frame lives until the end of this block and so covers the whole list decode.
    codec::Ctx::FrameScope frame(ctx, v);
    // Calls the record's list decoder directly, since on this road the ordinary decode would not
    // take a list. The pointer to m selects the describer; the values arrive through the later
    // argument m.
    if (auto s = codec_describe(&m).decode_list(codec::SeqView{v.children().data(), v.size()}, &v,
                                                ctx, m, "struct ModifiedBinding");
        !s) {
      return s;
    }
  } else if (auto s = codec::decode(v, ctx, m); !s) {
    return s;
  }
  out = std::move(m);
  return {};
}

// Only reading is special. This plain encode fills the writer half of the pair that field_with
// takes, so a value read from a list is written in the usual form.
void write_modified(codec::Sink& sink, const std::optional<ModifiedBinding>& m) {
  codec::encode(sink, m);
}

// Within one millionth, compared in single precision; NaN is never near and so is written.
bool near(float v, float to) { return std::fabs(v - to) < 0.000001f; }

// A curve held as a text matches none of the branches and adds nothing, as it has no number to
// check.
void visit(finite::Finder& f, const CurveDef& c) {
  if (const auto* e = std::get_if<curve_def::Expo>(&c)) {
    f.number("k", e->k);
  } else if (const auto* b = std::get_if<curve_def::Bezier>(&c)) {
    f.numbers("p1", b->p1);
    f.numbers("p2", b->p2);
  } else if (const auto* l = std::get_if<curve_def::Lut>(&c)) {
    f.numbers("samples", l->samples);
  }
}

// Looks only at the fields of the mode that is held. Modes without a floating-point field match no
// branch, and whole-number fields such as hold_ms are left out because they cannot hold NaN or
// infinity.
void visit(finite::Finder& f, const BindingMode& m) {
  namespace bm = binding_mode;
  if (const auto* rc = std::get_if<bm::RateControl>(&m)) {
    f.number("max_rate", rc->max_rate);
    f.number("deadzone_center", rc->deadzone_center);
    f.number("clamp_min", rc->clamp_min);
    f.number("clamp_max", rc->clamp_max);
    f.number("zero_snap_threshold", rc->zero_snap_threshold);
  } else if (const auto* sd = std::get_if<bm::SpringDetent>(&m)) {
    f.number("activation_threshold", sd->activation_threshold);
    f.number("min_repeat_hz", sd->min_repeat_hz);
    f.number("max_repeat_hz", sd->max_repeat_hz);
    f.number("step_on_commit", sd->step_on_commit);
    f.number("hold_threshold", sd->hold_threshold);
  } else if (const auto* sm = std::get_if<bm::SpringMode>(&m)) {
    f.number("activation_threshold", sm->activation_threshold);
    f.number("release_threshold", sm->release_threshold);
  } else if (const auto* in = std::get_if<bm::Incremental>(&m)) {
    f.number("step", in->step);
  } else if (const auto* re = std::get_if<bm::Relative>(&m)) {
    f.number("step", re->step);
    f.number("clamp_min", re->clamp_min);
    f.number("clamp_max", re->clamp_max);
  } else if (const auto* sp = std::get_if<bm::SnapPositions>(&m)) {
    f.numbers("positions", sp->positions);
  } else if (const auto* nk = std::get_if<bm::NotchKeyboard>(&m)) {
    for (std::size_t i = 0; i < nk->notches.size(); ++i) {
      const NotchEntry& n = nk->notches[i];
      if (const auto* pos = std::get_if<float>(&n)) {
        f.number(finite::Finder::item("notches", i), *pos);
      } else {
        // The scope needs a name to stay open while pos is checked; a temporary would close at
        // once and the path would lose the notch. For notches [0.5, {pos: .inf}], i = 1 comes here
        // and pos is reported under the second notch.
        auto scope = f.key(finite::Finder::item("notches", i));
        // NotchEntry has two alternatives, so an entry that is not a float holds Extended.
        f.number("pos", std::get<notch_entry::Extended>(n).pos);
      }
    }
  }
}

}  // namespace

// The omit tests mirror the member defaults in Binding, so a key left out on saving reads back as
// the same setting; change a default and its test together. Sensitivity 1.0000005 is near 1 and is
// dropped, coming back as exactly 1. The dead zone is compared exactly, so 0.0000005 is still
// written.
const codec::Record<Binding>& codec_describe(const Binding*) {
  static const auto r =
      codec::Record<Binding>("Binding")
          .field("id", &Binding::id, codec::optional)
          .field("comment", &Binding::comment, codec::optional)
          .field("source", &Binding::source)
          .field_with("modified", &Binding::modified, codec::optional, read_modified,
                      write_modified)
          .field("target", &Binding::target, codec::defaulted)
          .field("control", &Binding::control, codec::optional)
          .field("output_mode", &Binding::output_mode, codec::defaulted)
          .omit_when(&Binding::output_mode,
                     [](BindingOutputMode m) { return m == BindingOutputMode::Keyboard; })
          .field("sensitivity", &Binding::sensitivity, codec::defaulted)
          .omit_when(&Binding::sensitivity, [](float v) { return near(v, 1.0f); })
          .field("accumulation_rate", &Binding::accumulation_rate, codec::defaulted)
          .omit_when(&Binding::accumulation_rate, [](float v) { return near(v, 0.5f); })
          .field("mode", &Binding::mode)
          .field("deadzone_center", &Binding::deadzone_center, codec::defaulted)
          .omit_when(&Binding::deadzone_center, [](float v) { return v == 0.0f; })
          .field("curve", &Binding::curve, codec::defaulted)
          .field("invert", &Binding::invert, codec::defaulted)
          .field("priority", &Binding::priority, codec::defaulted);
  return r;
}

// Calls run in the order in which fields should be reported, since the message names the first bad
// one. The inner braces close each key scope before the next field; without them deadzone_center
// would be reported as part of mode. A Bezier or Expo fault gets a path such as `curve.k`.
std::optional<std::string> check_finite(const Binding& b) {
  finite::Finder f;
  f.number("sensitivity", b.sensitivity);
  f.number("accumulation_rate", b.accumulation_rate);
  {
    auto scope = f.key("mode");
    visit(f, b.mode);
  }
  f.number("deadzone_center", b.deadzone_center);
  {
    auto scope = f.key("curve");
    visit(f, b.curve);
  }
  return f.message("binding");
}

}  // namespace profiles
