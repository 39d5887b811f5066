// What the bridge takes from the page and what it hands back: bounded messages, bounded and
// always writable answers.
#include "app/shell/shell.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/deep_nesting.hpp"

namespace {

using app::shell::CallMessage;
using app::shell::Payload;
using app::shell::program_path;
using app::shell::read_call_message;
using app::shell::without_deleted_mark;

using testing_support::kDeepLevels;
using testing_support::nested_arrays;

// Checks the bridge at its limits by calling its functions directly with hand-written text,
// without a window or a web view. An incoming call becomes an id, a command and a payload of JSON
// or bytes, or else a fault that carries the id when it could be read; a request is also judged by
// its origin and referrer. On the way back, a Sink collects what its replies deliver, as a success
// flag with JSON text.
TEST(CallMessage, ReadsTheCallsOfTheBridge) {
  auto args = read_call_message(R"({"id":7,"cmd":"get_log_tail","args":{"lines":5}})");
  ASSERT_TRUE(args) << args.error().error;
  EXPECT_EQ(args->id, 7u);
  EXPECT_EQ(args->cmd, "get_log_tail");
  EXPECT_EQ(std::get<nlohmann::json>(args->payload), nlohmann::json({{"lines", 5}}));

  auto none = read_call_message(R"({"id":8,"cmd":"get_settings"})");
  ASSERT_TRUE(none);
  // A call without args gets an empty object, not null.
  EXPECT_EQ(std::get<nlohmann::json>(none->payload), nlohmann::json::object());

  auto bytes = read_call_message(R"({"id":9,"cmd":"import","bytes":[0,1,255]})");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(bytes->payload),
            (std::vector<std::uint8_t>{0, 1, 255}));

  // Brackets inside strings are text, not nesting.
  const std::string deep_text = "\"" + std::string(500, '[') + "\\\"{\"";
  // Counted as nesting, the 500 brackets would be far past the limit of 128. The escaped quote
  // after them does not end the string, so the brace behind it is text too.
  auto text = read_call_message(R"({"id":10,"cmd":"x","args":{"t":)" + deep_text + "}}");
  ASSERT_TRUE(text) << text.error().error;
}

// The message is the first level: its arguments may nest 127 levels more.
TEST(CallMessage, RefusesWhatItCannotTakeAndNamesTheCallWhenItCan) {
  // Exactly at the limit: 1 object and 127 arrays make 128 levels. The second case below has one
  // array more, 129 levels, and is refused.
  const auto at_limit =
      R"({"id":1,"cmd":"x","args":)" + nested_arrays(app::shell::kMaxMessageDepth - 1) + "}";
  EXPECT_TRUE(read_call_message(at_limit));

  struct Case {
    const char* name;
    std::string text;
    std::optional<std::uint64_t> id;
    std::string error;
  };
  // In the size case 26 bytes stand before the filler and 2 after it, hence the 28 added to the
  // limit. The id is expected even from text that breaks off before its end, so the fault can
  // still be matched to its call.
  const Case cases[] = {
      {"nested 100000 deep", R"({"id":2,"cmd":"x","args":)" + nested_arrays(kDeepLevels) + "}", 2,
       "the call nests deeper than 128 levels"},
      {"one level too deep",
       R"({"id":3,"cmd":"x","args":)" + nested_arrays(app::shell::kMaxMessageDepth) + "}", 3,
       "the call nests deeper than 128 levels"},
      {"too large",
       R"({"id":4,"cmd":"x","args":")" + std::string(app::shell::kMaxMessageBytes, 'a') + "\"}", 4,
       "the call is too large: " + std::to_string(app::shell::kMaxMessageBytes + 28) +
           " bytes, at most " + std::to_string(app::shell::kMaxMessageBytes)},
      {"not JSON", R"({"id":5,"cmd":)", 5, "the call is not valid JSON"},
      {"no command", R"({"id":6})", 6, "the call has no id or no command name"},
      {"no id", R"({"cmd":"x"})", std::nullopt, "the call has no id or no command name"},
      {"not an object", R"([1,2])", std::nullopt, "the call has no id or no command name"},
      {"a byte too large", R"({"id":7,"cmd":"x","bytes":[1,256]})", 7,
       "the call's bytes hold a value that is not a byte (0 to 255)"},
      {"a byte that is no number", R"({"id":8,"cmd":"x","bytes":["a"]})", 8,
       "the call's bytes hold a value that is not a byte (0 to 255)"},
  };
  for (const auto& c : cases) {
    auto r = read_call_message(c.text);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().id, c.id) << c.name;
    EXPECT_EQ(r.error().error, c.error) << c.name;
  }
}

// A message longer than the bound is read only as far as the bound: its fault still names the
// call and the whole size.
TEST(CallMessage, AnOversizedMessageKeptInPartIsNamedWithItsWholeSize) {
  const auto fault = app::shell::oversized_message(R"({"id":9,"cmd":"x","args":"aaa)", 70000000);
  EXPECT_EQ(fault.id, 9u);
  EXPECT_EQ(fault.error, "the call is too large: 70000000 bytes, at most " +
                             std::to_string(app::shell::kMaxMessageBytes));
  // Here the 9 is the last byte kept and could be the start of a longer number, such as 93, so no
  // id is given.
  EXPECT_EQ(app::shell::oversized_message(R"({"cmd":"x","id":9)", 70000000).id, std::nullopt);
}

// Only the page the shell serves may reach the shell's addresses of its scheme.
TEST(CallSender, OnlyThePagesOwnOriginIsTaken) {
  constexpr std::string_view kScheme = "kestrelink://localhost";
  constexpr std::string_view kDev = "http://localhost:1420";
  struct Case {
    const char* name;
    std::optional<std::string_view> origin;
    std::optional<std::string_view> referrer;
    std::string_view page_origin;
    bool taken;
  };
  // An absent header does not refuse a request, but one that is present must fit the page's
  // origin; the text "null" counts as present, unlike nullopt. A shared beginning is not enough,
  // as localhostx and localhost.example show. In the last case even the shell's own scheme is
  // refused, because page_origin names the development server.
  const Case cases[] = {
      {"the page's own, no Origin", std::nullopt, "kestrelink://localhost/", kScheme, true},
      {"the page's own, no referrer", std::nullopt, std::nullopt, kScheme, true},
      {"the page's own, Origin named", kScheme, "kestrelink://localhost/x", kScheme, true},
      {"another origin", "https://foreign.example", "https://foreign.example/", kScheme, false},
      {"an opaque origin", "null", std::nullopt, kScheme, false},
      {"an origin that only starts alike", "kestrelink://localhost.example", std::nullopt, kScheme,
       false},
      {"a foreign referrer", std::nullopt, "https://foreign.example/", kScheme, false},
      {"a referrer that only starts alike", std::nullopt, "kestrelink://localhostx/", kScheme,
       false},
      {"the development server's page", kDev, "http://localhost:1420/", kDev, true},
      {"the scheme's page while the development server serves", std::nullopt,
       "kestrelink://localhost/", kDev, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(app::shell::from_page_origin(c.origin, c.referrer, kScheme, c.page_origin), c.taken)
        << c.name;
}

// The reply's callback holds a plain pointer to its Sink, so the Sink must outlive the replies
// made from it. Answers from separate replies land in one list, in the order they are given.
struct Sink {
  std::vector<std::pair<bool, std::string>> answers;
  std::shared_ptr<app::shell::Reply> reply() {
    return std::make_shared<app::shell::Reply>(
        [this](bool ok, std::string json) { answers.emplace_back(ok, std::move(json)); });
  }
};

TEST(Reply, AnswersAreBoundedAndAlwaysValidJson) {
  Sink sink;
  // A run of the digit 1 is valid JSON, a number, so its length can be set exactly: the limit
  // itself passes, and one byte more becomes a rejection.
  sink.reply()->resolve_text(std::string(app::shell::kMaxAnswerBytes, '1'));
  sink.reply()->resolve_text(std::string(app::shell::kMaxAnswerBytes + 1, '1'));
  sink.reply()->reject(std::string(app::shell::kMaxErrorBytes + 10, 'e'));
  // A cut never splits a character: "é" is two bytes, the cut falls between them.
  sink.reply()->reject(std::string(app::shell::kMaxErrorBytes - 1, 'e') + "\xC3\xA9");
  // The byte FF cannot occur in UTF-8, so this resolve must end as a rejection with a readable
  // text.
  sink.reply()->resolve(nlohmann::json(std::string("C:/bad\xFF")));
  ASSERT_EQ(sink.answers.size(), 5u);

  EXPECT_TRUE(sink.answers[0].first);
  EXPECT_EQ(sink.answers[0].second.size(), app::shell::kMaxAnswerBytes);
  EXPECT_FALSE(sink.answers[1].first);
  EXPECT_EQ(
      nlohmann::json::parse(sink.answers[1].second),
      "the answer is too large for the page: " + std::to_string(app::shell::kMaxAnswerBytes + 1) +
          " bytes, at most " + std::to_string(app::shell::kMaxAnswerBytes));
  for (int i : {2, 3}) {
    EXPECT_FALSE(sink.answers[i].first);
    const auto text = nlohmann::json::parse(sink.answers[i].second).get<std::string>();
    // The 3 is the UTF-8 length of the ellipsis put after the cut. In the second text the cut
    // falls back to the limit - 1 letters, which gives limit + 2 bytes in all.
    EXPECT_LE(text.size(), app::shell::kMaxErrorBytes + 3) << i;
    EXPECT_TRUE(text.ends_with("e\xE2\x80\xA6")) << i;
  }
  EXPECT_FALSE(sink.answers[4].first);
  EXPECT_EQ(nlohmann::json::parse(sink.answers[4].second),
            "the answer holds text that is not UTF-8");
}

TEST(Reply, AChosenPathThatIsNotUtf8IsAClearError) {
  Sink sink;
  app::shell::answer_chosen_path(*sink.reply(), "/home/user/profile.json");
  app::shell::answer_chosen_path(*sink.reply(), nullptr);
  // E9 alone is an incomplete sequence in UTF-8. The message shows it as U+FFFD, the bytes EF BF
  // BD, so that the answer is itself valid JSON.
  app::shell::answer_chosen_path(*sink.reply(), "/home/user/caf\xE9.json");
  ASSERT_EQ(sink.answers.size(), 3u);
  EXPECT_EQ(sink.answers[0], std::make_pair(true, std::string(R"("/home/user/profile.json")")));
  EXPECT_EQ(sink.answers[1], std::make_pair(true, std::string("null")));
  EXPECT_FALSE(sink.answers[2].first);
  EXPECT_EQ(nlohmann::json::parse(sink.answers[2].second),
            "the chosen file's name is not valid UTF-8, so it cannot be used: "
            "/home/user/caf\xEF\xBF\xBD.json");
}

TEST(ProgramPath, ARestartAfterAnUpdateStartsTheNewFileInTheOldOnesPlace) {
  // Linux adds this mark to the target of /proc/self/exe once the running program's file has been
  // removed or replaced.
  EXPECT_EQ(without_deleted_mark("/opt/kestrelink/kestrelink (deleted)"),
            "/opt/kestrelink/kestrelink");
  EXPECT_EQ(without_deleted_mark("/opt/kestrelink/kestrelink"), "/opt/kestrelink/kestrelink");
  // The mark is cut only at the end of a path; in the middle it is part of a name.
  EXPECT_EQ(without_deleted_mark("/opt/a (deleted) b"), "/opt/a (deleted) b");
  EXPECT_TRUE(std::filesystem::exists(program_path()));
}

}  // namespace
