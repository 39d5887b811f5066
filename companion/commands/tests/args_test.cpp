// The companion argument readers with their exact texts: key order, null and absent members,
// wrong types, UUID forms and the record readers' messages.
#include "companion/commands/args.hpp"

#include <gtest/gtest.h>

#include <string>

#include "engine/commands/game/arguments.hpp"
#include "game_sessions/key_chord.hpp"
#include "game_sessions/records.hpp"
#include "profiles/game/result_forms.hpp"

namespace {

using companion::commands::arg_by_keys;
using companion::commands::opt_arg_by_keys;
using nlohmann::json;

// Flattens a result to one string, so that success and failure can be held against a single
// expected text. The value itself is dropped; a test that cares about it reads the result
// directly.
template <class R>
std::string text_of(const R& result) {
  if (result) return "ok";
  return result.error();
}

// The lower-case hyphenated form, 36 characters long. It is both an input and the text expected
// back for each accepted form.
const char* kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// The order of the keys in the call decides, not their order in the object. A json object keeps
// its members sorted, with sessionId before session_id, so a reader that walked the object would
// give "b" in the first case instead of "a".
TEST(CompanionArgs, RequiredTextTakesTheFirstKeyPresentEvenWhenNull) {
  struct Case {
    json args;
    std::string want;  // the value read, or the error text
  };
  // A null under the first key is a present value of the wrong type and is not skipped in favour
  // of the second key. Names match by exact case, so SessionId counts as absent, and the
  // missing-argument text names just the first key asked for. Arguments that are no object at all
  // get a text of their own.
  const Case cases[] = {
      {json{{"session_id", "a"}, {"sessionId", "b"}}, "a"},
      {json{{"sessionId", "b"}}, "b"},
      {json{{"session_id", nullptr}, {"sessionId", "b"}}, "invalid type: null, expected a string"},
      {json{{"session_id", 5}}, "invalid type: integer `5`, expected a string"},
      {json{{"session_id", -5}}, "invalid type: integer `-5`, expected a string"},
      {json{{"session_id", 2.5}}, "invalid type: floating point `2.5`, expected a string"},
      {json{{"session_id", true}}, "invalid type: boolean `true`, expected a string"},
      {json{{"session_id", json::array()}}, "invalid type: sequence, expected a string"},
      {json{{"session_id", json::object()}}, "invalid type: map, expected a string"},
      {json::object(), "missing argument session_id"},
      {json{{"SessionId", "x"}, {"other", 1}}, "missing argument session_id"},
      {json::array(), "command args must be an object"},
      {json(), "command args must be an object"},
      {json("session_id"), "command args must be an object"},
  };
  for (const Case& c : cases) {
    const auto got = arg_by_keys<std::string>(c.args, {"session_id", "sessionId"});
    EXPECT_EQ(got ? *got : got.error(), c.want) << c.args.dump();
  }
}

// Unlike the required reader, this one takes an array or null in place of the arguments as
// "nothing given". A value that is present but of the wrong type is still an error, so a caller
// cannot mistake a bad flag for an absent one.
TEST(CompanionArgs, OptionalReadersTreatAbsentNullAndNonObjectsAsNone) {
  const auto keys = {std::string_view("forceLive"), std::string_view("force_live")};
  (void)keys;
  struct Case {
    json args;
    std::string want;  // "none", "true", "false" or the error text
  };
  // The first key listed in the call is settled first: a null forceLive gives none even though
  // force_live is true, and a false forceLive wins over a true force_live.
  const Case cases[] = {
      {json::object(), "none"},
      {json::array({true}), "none"},
      {json(), "none"},
      {json{{"forceLive", nullptr}, {"force_live", true}}, "none"},
      {json{{"force_live", true}}, "true"},
      {json{{"force_live", true}, {"forceLive", false}}, "false"},
      {json{{"forceLive", "yes"}}, "invalid type: string \"yes\", expected a boolean"},
      {json{{"forceLive", 1}}, "invalid type: integer `1`, expected a boolean"},
  };
  for (const Case& c : cases) {
    const auto got = opt_arg_by_keys<bool>(c.args, {"forceLive", "force_live"});
    // The result wraps an optional, so there are three outcomes to tell apart. The failure test
    // has to come first, since an error holds no optional to look into; only then is the inner
    // value read.
    std::string seen = !got ? got.error() : !*got ? "none" : (**got ? "true" : "false");
    EXPECT_EQ(seen, c.want) << c.args.dump();
  }
}

TEST(CompanionArgs, NumbersKeepToTheirTypes) {
  struct Case {
    json value;
    std::string u32;
    std::string usize;
    std::string f32;
  };
  // 4294967295 is the largest u32, and as a float it rounds up to 4294967296 because a float keeps
  // 24 significant bits. One more is refused for u32 rather than wrapped to 0, while usize takes
  // it, which needs a 64-bit size. An integer out of range is an "invalid value"; 250.0 is an
  // "invalid type" for the integer readers although it is whole.
  const Case cases[] = {
      {json(7), "7", "7", "7.000000"},
      {json(4294967295ULL), "4294967295", "4294967295", "4294967296.000000"},
      {json(4294967296ULL), "invalid value: integer `4294967296`, expected u32", "4294967296",
       "4294967296.000000"},
      {json(-1), "invalid value: integer `-1`, expected u32",
       "invalid value: integer `-1`, expected usize", "-1.000000"},
      {json(250.0), "invalid type: floating point `250.0`, expected u32",
       "invalid type: floating point `250.0`, expected usize", "250.000000"},
      {json("5"), "invalid type: string \"5\", expected u32",
       "invalid type: string \"5\", expected usize", "invalid type: string \"5\", expected f32"},
      {json(), "invalid type: null, expected u32", "invalid type: null, expected usize",
       "invalid type: null, expected f32"},
  };
  for (const Case& c : cases) {
    // Each value goes under the same key through all three readers. The null case is therefore a
    // present null and gives a type error, not a missing argument.
    const json args{{"n", c.value}};
    const auto u = arg_by_keys<std::uint32_t>(args, {"n"});
    EXPECT_EQ(u ? std::to_string(*u) : u.error(), c.u32) << c.value.dump();
    const auto z = companion::commands::usize_arg(args, {"n"});
    EXPECT_EQ(z ? std::to_string(*z) : z.error(), c.usize) << c.value.dump();
    const auto f = arg_by_keys<float>(args, {"n"});
    EXPECT_EQ(f ? std::to_string(*f) : f.error(), c.f32) << c.value.dump();
  }
  // With no member at all, the text names the key that was asked for and says nothing of the
  // number type.
  EXPECT_EQ(text_of(companion::commands::usize_arg(json::object(), {"lines"})),
            "missing argument lines");
}

TEST(CompanionArgs, UuidsInTheirFourFormsAndTheParsersReasons) {
  const std::string id = kId;
  const std::string simple = "67e5504410b1426f9247bb680e5fe0c8";
  struct Case {
    json value;
    std::string want;
  };
  // The hyphenated, plain, braced and urn forms, and upper-case digits, all come back as the
  // lower-case hyphenated text. Positions in the errors count from 1, so the last of 36 characters
  // is at 36. A bad character is reported ahead of a bad length: "tsw6" fails on its t, while
  // "abcd", all hex digits, gets as far as the length. Groups are numbered from 0.
  const Case cases[] = {
      {json(id), id},
      {json(simple), id},
      {json("{" + id + "}"), id},
      {json("urn:uuid:" + id), id},
      {json("67E55044-10B1-426F-9247-BB680E5FE0C8"), id},
      {json("tsw6"), "invalid character: found `t` at 1"},
      {json("abcd"), "invalid length: expected length 32 for simple format, found 4"},
      {json(""), "invalid length: expected length 32 for simple format, found 0"},
      {json("67e55044-10b1-426f-9247"), "invalid group count: expected 5, found 4"},
      {json("67e5504-410b1-426f-9247-bb680e5fe0c8"),
       "invalid group length in group 0: expected 8, found 7"},
      {json("67e55044-10b1-426f-9247-bb680e5fe0cz"), "invalid character: found `z` at 36"},
      {json(5), "invalid type: integer `5`, expected a string"},
  };
  for (const Case& c : cases) {
    const auto got = companion::commands::uuid_arg(json{{"id", c.value}}, {"id"});
    EXPECT_EQ(got ? got->to_string() : got.error(), c.want) << c.value.dump();
  }
}

// An empty text means no profile here, whereas the plain UUID reader above reports it as a length
// error. Any other text has to parse as a UUID.
TEST(CompanionArgs, TheStartedSessionsProfileIsNoneWhenEmptyAndAUuidOtherwise) {
  struct Case {
    json args;
    std::string want;
  };
  // profile_id is looked at before profileId, so its null hides a valid id under the other
  // spelling.
  const Case cases[] = {
      {json::object(), "none"},
      {json{{"profile_id", nullptr}, {"profileId", kId}}, "none"},
      {json{{"profileId", ""}}, "none"},
      {json{{"profileId", kId}}, kId},
      {json{{"profileId", "p1"}}, "invalid character: found `p` at 1"},
      {json{{"profile_id", 3}}, "invalid type: integer `3`, expected a string"},
  };
  for (const Case& c : cases) {
    const auto got = companion::commands::optional_profile_arg(c.args);
    EXPECT_EQ(!got ? got.error() : got->value_or("none"), c.want) << c.args.dump();
  }
}

TEST(CompanionArgs, RecordArgumentsUseTheirReadersTexts) {
  using game_sessions::BlueprintControlDraft;
  using game_sessions::BlueprintSectionDraft;
  // An empty object fails on name and not on id, as a draft may come without an id.
  EXPECT_EQ(text_of(arg_by_keys<BlueprintSectionDraft>(json{{"draft", json::object()}}, {"draft"})),
            "missing field `name`");
  EXPECT_EQ(text_of(arg_by_keys<BlueprintSectionDraft>(json{{"draft", "x"}}, {"draft"})),
            "invalid type: string \"x\", expected struct BlueprintSectionDraft");
  // A record may also be given as a list of its fields in order: here null for the id, then the
  // name. Reordering the fields of the record would change what such a list means.
  const auto section =
      arg_by_keys<BlueprintSectionDraft>(json{{"draft", json::array({nullptr, "Cab"})}}, {"draft"});
  ASSERT_TRUE(section) << section.error();
  EXPECT_FALSE(section->id);
  EXPECT_EQ(section->name, "Cab");
  EXPECT_EQ(
      text_of(arg_by_keys<BlueprintControlDraft>(json{{"draft", {{"name", "Horn"}}}}, {"draft"})),
      "missing field `control_type`");
  // Variant names match by exact case, so Button is not button.
  EXPECT_EQ(text_of(arg_by_keys<BlueprintControlDraft>(
                json{{"draft", {{"name", "Horn"}, {"control_type", "Button"}}}}, {"draft"})),
            "unknown variant `Button`, expected `button` or `axis`");
  // The key asked for is absent, so the argument reader answers before the record's own reader
  // sees anything.
  EXPECT_EQ(text_of(arg_by_keys<BlueprintControlDraft>(json{{"bindings", 1}}, {"draft"})),
            "missing argument draft");

  using game_sessions::KeyboardButtonBehavior;
  // Being optional does not soften a bad value: an unknown variant is an error, not none.
  EXPECT_EQ(
      text_of(opt_arg_by_keys<KeyboardButtonBehavior>(json{{"behavior", "Hold"}}, {"behavior"})),
      "unknown variant `Hold`, expected one of `tap`, `hold`, `repeat`");
  // A variant may also be written as a map with one member, the variant's name, holding null.
  const auto held = opt_arg_by_keys<KeyboardButtonBehavior>(json{{"behavior", {{"hold", nullptr}}}},
                                                            {"behavior"});
  // Both levels are checked before the double dereference below. The message reads the error only
  // when there is one, since the inner optional may be what is empty.
  ASSERT_TRUE(held && *held) << (held ? "" : held.error());
  EXPECT_EQ(**held, KeyboardButtonBehavior::Hold);

  using profiles::game::GameProfileImportArgument;
  // An empty object is a value, not an absent one: it yields options with each member at its
  // default, both imports on and the clearing off.
  const auto defaults =
      opt_arg_by_keys<GameProfileImportArgument>(json{{"options", json::object()}}, {"options"});
  ASSERT_TRUE(defaults && *defaults);
  EXPECT_TRUE((*defaults)->import_control_profile);
  EXPECT_TRUE((*defaults)->import_mapping_profile);
  EXPECT_FALSE((*defaults)->clear_unsupported_endpoints);
  EXPECT_EQ(text_of(opt_arg_by_keys<GameProfileImportArgument>(
                json{{"options", {{"import_control_profile", "no"}}}}, {"options"})),
            "invalid type: string \"no\", expected a boolean");
  // The list form has an upper bound as well: five elements are more than the record has fields,
  // and the list is refused with its own length instead of the excess being dropped.
  EXPECT_EQ(text_of(opt_arg_by_keys<GameProfileImportArgument>(
                json{{"options", json::array({false, true, nullptr, false, true})}}, {"options"})),
            "invalid length 5, expected fewer elements in array");
}

}  // namespace
