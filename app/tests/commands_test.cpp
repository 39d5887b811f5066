/*
 * Checks the command table from two sides. The CommandTable tests send calls by name through
 * invoke_handler to the shared engine and compare the raw answer, which is JSON text for a result
 * and a quoted JSON string for an error. The ArgumentReaders test calls the argument readers
 * directly, with no engine. The CommandRows tests walk the table's rows and compare them with the
 * TypeScript that command_types::typescript() generates, which wrappers_of cuts back into names,
 * keys and text. The shared engine keeps its state from one CommandTable test to the next.
 */
#include "app/commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include "app/args.hpp"
#include "app/command_types.hpp"
#include "command_fixture.hpp"
#include "common/atomic_file.hpp"
#include "engine/commands/diagnostics/crash_reports.hpp"

namespace {

using app::shell::Call;
using app::shell::Payload;

class CommandTable : public app_test::CommandTest {
 protected:
  // Most tests go through call() and error_of(); the context and the runtime are handed out for
  // those that start an operation themselves or build a second context.
  static std::shared_ptr<app::commands::Context>& context() {
    return app_test::shared_engine().context;
  }
  static runtime::Runtime* rt() { return app_test::shared_engine().rt; }
};

TEST_F(CommandTable, EveryNameAnswersOnce) {
  for (auto name : app::commands::command_names()) {
    // This one needs no argument and would show the user's file manager.
    if (name == "open_crash_reports_folder") continue;
    // With an empty object a command that needs no argument really runs against the shared engine.
    // A listed name that the handler does not know comes back as "declined", which matches none of
    // the allowed texts below and so fails too.
    auto [ok, text] = call(std::string(name), nlohmann::json::object());
    // call() gives this text when the wait ends without a reply, so a command that drops its reply
    // is caught here.
    EXPECT_NE(text, "no answer") << name;
    // Without arguments only the decoding of a required key may fail, or a command that
    // needs a running Train Sim World session says so.
    // Without a Train Simulator Classic session its control list is not there either.
    if (!ok && text != R"("No active TSW session")" &&
        text != R"("Runtime session error: TSC RailDriver connector is not active")") {
      EXPECT_NE(text.find("missing required key"), std::string::npos) << name << ": " << text;
    }
  }
}

TEST_F(CommandTable, NamesAreMatchedExactly) {
  for (const char* name : {"Get_engine_status", " get_engine_status", "get_engine_status ",
                           "get_engine_statu", "", "plugin:window|close"}) {
    // Declining is decided before anything runs: invoke_handler returns false and call() turns
    // that into "declined".
    EXPECT_EQ(call(name, nlohmann::json::object()).second, "declined") << name;
  }
  // The name is put into the text untrimmed, hence the two spaces before x.
  EXPECT_EQ(app::commands::not_found_text(" x"), "Command  x not found");
}

TEST_F(CommandTable, ArgumentErrors) {
  // Every decoding error names the key and the command first, and then the reader's reason. A
  // payload that is an array has no keys, so it gives the same reason as an object without the
  // key.
  const std::string prefix = "invalid args `lines` for command `get_log_tail`: ";
  struct Case {
    Payload payload;
    std::string reason;
  } cases[] = {
      {nlohmann::json{{"line", 5}}, "command get_log_tail missing required key lines"},
      {nlohmann::json::array(), "command get_log_tail missing required key lines"},
      {nlohmann::json{{"lines", "5"}}, "invalid type: string \"5\", expected u64"},
      {nlohmann::json{{"lines", -1}}, "invalid value: integer `-1`, expected u64"},
      {nlohmann::json{{"lines", 1.5}}, "invalid type: floating point `1.5`, expected u64"},
      {nlohmann::json{{"lines", nullptr}}, "invalid type: null, expected u64"},
      {std::vector<std::uint8_t>{1, 2},
       "command get_log_tail expected a value for key lines but the IPC call used a bytes payload"},
  };
  // error_of parses the JSON string of the answer, so the expected texts hold plain quotes and not
  // escaped ones.
  for (auto& c : cases) EXPECT_EQ(error_of("get_log_tail", c.payload), prefix + c.reason);
}

TEST_F(CommandTable, ResultsAndOperationErrors) {
  // A key that the command does not read is passed over and does not make the call fail.
  auto [ok, status] = call("get_engine_status", nlohmann::json{{"ignored", true}});
  ASSERT_TRUE(ok) << status;
  const auto s = nlohmann::json::parse(status);
  // The host comes from the settings.json that the fixture writes before the engine starts.
  EXPECT_EQ(s.at("connection").at("host"), "127.0.0.1");
  EXPECT_TRUE(s.at("capability_gates").contains("explicit_sessions"));

  auto [tail_ok, tail] = call("get_log_tail", nlohmann::json{{"lines", 3}});
  ASSERT_TRUE(tail_ok) << tail;
  EXPECT_TRUE(nlohmann::json::parse(tail).is_array());

  auto [settings_ok, settings] = call("get_settings", nlohmann::json::object());
  ASSERT_TRUE(settings_ok);
  EXPECT_TRUE(nlohmann::json::parse(settings).contains("logging"));

  // An answer without a value is the JSON text null, compared here unparsed; an error would be a
  // quoted string and could not equal it.
  EXPECT_EQ(call("get_active_profile_id", nlohmann::json::object()).second, "null");
  // The operation's own refusal, after decoding.
  EXPECT_EQ(error_of("delete_curve_preset",
                     nlohmann::json{{"id", "00000000-0000-4000-8000-00000000000f"}}),
            "preset not found");
  // An id that is no plain file name deletes nothing and is refused.
  EXPECT_EQ(error_of("discard_crash_report", nlohmann::json{{"id", "../settings"}}),
            engine::commands::diagnostics::kNotAPlainReportId);
  // A plain name for which there is no report is not an error: the command answers null.
  EXPECT_EQ(call("discard_crash_report", nlohmann::json{{"id", "absent"}}).second, "null");
}

TEST_F(CommandTable, CallsBeforeTheEngineIsRegisteredStillAnswer) {
  // This context has a runtime to work on but no engine, and it is separate from the shared one,
  // so the other tests keep their engine.
  auto early = std::make_shared<app::commands::Context>();
  early->runtime = rt();
  app_test::Answer answer;
  Call c{"get_engine_status", nlohmann::json::object(), "main", "main", answer.reply()};
  // True means only that the name is known and the call was taken; the failure arrives through the
  // reply, which is why the test waits for it.
  ASSERT_TRUE(app::commands::invoke_handler(early, c));
  auto got = answer.wait();
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->first);
}

runtime::Task<app::commands::Outcome> throwing_operation(app::commands::Handles,
                                                         std::shared_ptr<Call>) {
  // The co_return after the throw is never reached, but it makes this function a coroutine. The
  // exception therefore ends up in the task and surfaces where the task is awaited; without it the
  // throw would leave the plain call, before there is a task.
  throw std::runtime_error("broken operation");
  co_return std::string("null");
}

TEST_F(CommandTable, AnOperationThatThrowsStillAnswersWithItsText) {
  app_test::Answer answer;
  // No row of the table has this operation, so run_operation is spawned directly. The call borrows
  // the name get_settings, and the error text must carry that name. The call is shared because the
  // operation takes it as a shared_ptr.
  auto c = std::make_shared<Call>(
      Call{"get_settings", nlohmann::json::object(), "main", "main", answer.reply()});
  (void)rt()->spawn(app::commands::run_operation(context(), &throwing_operation, c));
  auto got = answer.wait();
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->first);
  EXPECT_NE(got->second.find("command get_settings failed"), std::string::npos) << got->second;
  EXPECT_NE(got->second.find("broken operation"), std::string::npos) << got->second;
}

// The readers of the types the table uses, at the edges of their ranges.
TEST(ArgumentReaders, Ranges) {
  // Wraps one value as the argument k. The reply is null because the readers are only asked to
  // decode and nothing answers.
  auto with = [](nlohmann::json v) {
    return Call{"cmd", nlohmann::json{{"k", std::move(v)}}, "main", "main", nullptr};
  };
  // 4294967296 is 2^32, one past the largest u32; the next check shows that 4294967295 still
  // reads.
  EXPECT_EQ(
      app::args::required<std::uint32_t>(with(4294967296), "k").error(),
      "invalid args `k` for command `cmd`: invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(*app::args::required<std::uint32_t>(with(4294967295u), "k"), 4294967295u);
  EXPECT_EQ(app::args::required<std::uint16_t>(with(70000), "k").error(),
            "invalid args `k` for command `cmd`: invalid value: integer `70000`, expected u16");
  EXPECT_NE(app::args::required<common::Uuid>(with("not-a-uuid"), "k").error().find("UUID"),
            std::string::npos);
  // The list is [1, 256]: 1 fits a byte and 256 is one past 255, so the error names the element
  // and not the whole list.
  EXPECT_EQ(
      app::args::required<std::vector<std::uint8_t>>(with(nlohmann::json{1, 256}), "k").error(),
      "invalid args `k` for command `cmd`: invalid value: integer `256`, expected u8");
  // Absent and null optional arguments are both not given.
  EXPECT_EQ(*app::args::optional<std::string>(with(nullptr), "k"), std::nullopt);
  // The outer dereference takes the reader's success, and the value inside is the empty optional;
  // a failed read would be an error instead.
  EXPECT_EQ(*app::args::optional<std::string>(with("x"), "other"), std::nullopt);
}

}  // namespace

namespace {

TEST(CommandRows, GroupsInTableOrderAndEveryNameOnce) {
  const std::vector<std::string_view> groups = {
      app::commands::kConnection, app::commands::kSettings,   app::commands::kTelemetry,
      app::commands::kDevices,    app::commands::kGame,       app::commands::kBindings,
      app::commands::kOutput,     app::commands::kDiagnostics};
  std::size_t at = 0;
  std::set<std::string_view> names;
  for (const auto& row : app::commands::rows()) {
    // The search starts at the group of the previous row, so a row may stay in that group or move
    // to a later one, but not go back. After a kDevices row (at = 3), a kSettings row (index 1) is
    // not found and the test stops.
    auto it = std::find(groups.begin() + static_cast<std::ptrdiff_t>(at), groups.end(), row.group);
    ASSERT_NE(it, groups.end()) << row.name << " is out of its group's place";
    at = static_cast<std::size_t>(it - groups.begin());
    EXPECT_TRUE(names.insert(row.name).second) << row.name << " is listed twice";
    EXPECT_GE(row.name.size(), 10u) << row.name;
    EXPECT_LE(row.name.size(), 39u) << row.name;
  }
  EXPECT_EQ(app::commands::command_names().size(), app::commands::rows().size());
}

// The page's wrappers as written: the command each sends, and the keys it sends under.
struct Wrapper {
  std::string name;
  // In the order written, which the comparison with the row's fields relies on.
  std::vector<std::string> keys;
  // The declaration from "export const" up to, but without, its closing semicolon.
  std::string text;
};
// Cuts the generated text by plain searching, so it depends on the exact spacing the generator
// writes. The map is keyed by command, and std::less<> lets it be searched with a string_view.
std::map<std::string, Wrapper, std::less<>> wrappers_of(const std::string& file) {
  std::map<std::string, Wrapper, std::less<>> out;
  const std::string head = "export const ", call = "invokeCommand(\"";
  for (std::size_t at = 0; (at = file.find(head, at)) != std::string::npos;) {
    const std::size_t end = std::min(file.find(";\n", at), file.size());
    Wrapper w{file.substr(at + head.size(), file.find(' ', at + head.size()) - at - head.size()),
              {},
              file.substr(at, end - at)};
    const std::size_t c = w.text.find(call);
    const std::size_t quote = w.text.find('"', c + call.size());
    const std::string command = w.text.substr(c + call.size(), quote - c - call.size());
    // Searching from the command's closing quote skips braces in the parameter types. A wrapper
    // without arguments, such as stop_game_session, has no "{ " there and keeps an empty key list.
    if (const std::size_t open = w.text.find("{ ", quote); open != std::string::npos) {
      std::string members = w.text.substr(open + 2, w.text.find(" }", open) - open - 2);
      for (std::size_t from = 0; from <= members.size();) {
        const std::size_t comma = std::min(members.find(", ", from), members.size());
        const std::string member = members.substr(from, comma - from);
        w.keys.push_back(member.substr(0, member.find(':')));
        from = comma + 2;
      }
    }
    out[command] = std::move(w);
    at = end;
  }
  return out;
}

// Every type the page's files declare has a name of its own, so no value is typed as another's.
TEST(CommandRows, EveryDeclaredTypeHasANameOfItsOwn) {
  const auto files = app::command_types::typescript();
  // Compared with an empty list, not just tested for emptiness, so that a failure prints the
  // clashing names.
  EXPECT_EQ(files.clashes, std::vector<std::string>{});
  for (const char* name : {"export type TypedNumber = {", "export type TypedRouteMarkerList = {",
                           "export type ObservedFlag = {", "export type EndpointText = {",
                           "export type Confidence = "}) {
    EXPECT_NE(files.records.find(name), std::string::npos) << name;
  }
}

// Every row reads one argument record at both doors, and its page wrapper sends that record's
// keys; the page's copy of the wrappers is the one the table writes.
TEST(CommandRows, EachRowsRecordIsReadByBothDoorsAndSentByItsWrapper) {
  const std::string file = app::command_types::typescript().commands;
  const auto wrappers = wrappers_of(file);
  for (const auto& row : app::commands::rows()) {
    ASSERT_NE(row.args, nullptr) << row.name;
    if (row.reach.kind == companion::commands::Reach::Kind::Companion) {
      // This compares the two functions themselves, so a second record with equal fields would
      // still fail.
      EXPECT_EQ(row.reach.args, row.args) << row.name << " reads another record on a phone";
    }
    const auto it = wrappers.find(row.name);
    ASSERT_NE(it, wrappers.end()) << row.name << " has no wrapper";
    EXPECT_EQ(it->second.name, app::command_types::wrapper_name(row.name));
    std::vector<std::string> keys;
    for (const auto& field : row.args()) keys.emplace_back(field.key);
    // The lists are compared in order, so the same keys in another order fail too.
    EXPECT_EQ(it->second.keys, keys) << it->second.text;
  }
  // The loop shows that each row has a wrapper; equal counts then show that no wrapper sends a
  // command the table lacks.
  EXPECT_EQ(wrappers.size(), app::commands::rows().size());
#ifdef KESTRELINK_UI_COMMANDS
  // Built only when the build defines the path of the page's copy. The whole text must match, and
  // a copy that cannot be read counts as empty and fails.
  EXPECT_EQ(common::read_file(KESTRELINK_UI_COMMANDS).value_or(""), file)
      << "the page's command wrappers are not those of the table";
#endif
}

// The wrappers keep the page's forms: an optional argument left out is sent as null or as its
// default, bytes as a list, a described answer typed by its record.
TEST(CommandRows, WrappersSendWhatThePageSentBefore) {
  const auto wrappers = wrappers_of(app::command_types::typescript().commands);
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"get_game_profile",
       "export const getGameProfile = (sessionId: string, profileId: string): "
       "Promise<GameProfileSummary | null> =>\n  invokeCommand(\"get_game_profile\", { sessionId, "
       "profileId }) as Promise<GameProfileSummary | null>"},
      {"send_dashboard_control_action",
       "export const sendDashboardControlAction = (action: string, value?: number | null, "
       "controlId?: string | null, holdMs?: number | null) =>\n  "
       "invokeCommand(\"send_dashboard_control_action\", { action, value: value ?? 1, controlId: "
       "opt(controlId), holdMs: opt(holdMs) })"},
      {"scan_endpoint_investigation_candidates",
       "export const scanEndpointInvestigationCandidates = (needs?: string[] | null) =>\n  "
       "invokeCommand(\"scan_endpoint_investigation_candidates\", { needs: needs ?? [] })"},
      {"import_game_profile",
       "export const importGameProfile = (sessionId: string, data: Uint8Array, options?: unknown | "
       "null) =>\n  invokeCommand(\"import_game_profile\", { sessionId, data: Array.from(data), "
       "options: opt(options) })"},
      {"add_blueprint_control",
       "export const addBlueprintControl = (sessionId: string, profileId: string, sectionId: "
       "string, groupId: string | null | undefined, draft: unknown) =>\n  "
       "invokeCommand(\"add_blueprint_control\", { sessionId, profileId, sectionId, groupId: "
       "opt(groupId), draft })"},
      {"stop_game_session",
       "export const stopGameSession = (): Promise<GameSessionStatus> =>\n  "
       "invokeCommand(\"stop_game_session\") as Promise<GameSessionStatus>"},
  };
  for (const auto& [command, text] : cases) {
    const auto it = wrappers.find(command);
    ASSERT_NE(it, wrappers.end()) << command;
    // The line break after the arrow is part of the expected text; the closing semicolon is not,
    // as wrappers_of stops before it.
    EXPECT_EQ(it->second.text, text);
  }
}

}  // namespace
