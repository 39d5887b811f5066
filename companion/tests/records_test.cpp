// The companion's records as the engine's events carry them: "type" first, then the record's
// members in their fixed order; the companion form of the status keeps the token and the
// pending codes back.
#include "companion/records.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "codec/shape.hpp"
#include "companion/dmi_frames.hpp"
#include "companion/state.hpp"
#include "companion/stream.hpp"
#include "engine/engine.hpp"
#include "engine/event_json/event_json.hpp"
#include "tsw_client/error.hpp"

namespace companion {
namespace {

using engine::event_json::serialize_engine_event;

// A phone reads no file paths: the connection record reaches it without its key file, in the
// answers that hold it and in the DMI frames, with the kind of the failure kept.
TEST(CompanionRecordEvents, TheConnectionRecordReachesAPhoneWithoutItsKeyFile) {
  const engine::core::ConnectionInfo refused{
      engine::core::ConnectionStatus::Reconnecting,
      "127.0.0.1",
      31270,
      std::string("Authentication failed: check CommAPIKey.txt matches the running game"),
      engine::core::ConnectionErrorKind::KeyRefused,
      "/home/driver/Documents/CommAPIKey.txt"};
  const auto phone = connection_for_companion(refused);
  EXPECT_FALSE(phone.key_file);
  EXPECT_EQ(phone.error_kind, engine::core::ConnectionErrorKind::KeyRefused);
  EXPECT_EQ(phone.error, refused.error);

  nlohmann::json status = {{"connection", codec::to_json_value(refused)}, {"rtt_ms", 3}};
  connection_member_for_companion(status);
  EXPECT_EQ(status["connection"], codec::to_json_value(phone));
  EXPECT_EQ(status["connection"]["error_kind"], "key_refused");
  nlohmann::json other = {{"key_file", "kept"}};
  connection_member_for_companion(other);
  EXPECT_EQ(other["key_file"], "kept") << "only the connection record's member goes";

  engine::dmi::DmiSnapshot dmi;
  dmi.connection = refused;
  const auto frame = build_companion_dmi_payload(dmi);
  EXPECT_EQ(frame.at("connection"), codec::to_json_value(phone));
}

// Each text by which the engine names the key file reaches a phone with "<key file>" in the
// file's place, in the record, in an answer that holds it and in the DMI frames; the rest of the
// text and why the file fails stay.
TEST(CompanionRecordEvents, AKeyFileErrorReachesAPhoneWithoutThePath) {
  using engine::core::ConnectionErrorKind;
  using tsw_client::TswError;
  const std::string file = "/home/driver/Documents/My Games/TrainSimWorld6/CommAPIKey.txt";
  const struct {
    std::string error;
    ConnectionErrorKind kind;
    std::string phone;
  } cases[] = {
      {TswError::api_key_missing(file).message(), ConnectionErrorKind::KeyFileMissing,
       "API key file not found at <key file> \xE2\x80\x94 launch TSW6 once with -HTTPAPI to "
       "generate it"},
      {TswError::api_key_unreadable("failed to read " + file + ": Permission denied").message(),
       ConnectionErrorKind::KeyFileUnreadable,
       "API key file unreadable: failed to read <key file>: Permission denied"},
      {TswError::api_key_unreadable(
           file + ": the key holds a control character, which no request can carry")
           .message(),
       ConnectionErrorKind::KeyFileUnreadable,
       "API key file unreadable: <key file>: the key holds a control character, which no "
       "request can carry"},
  };
  for (const auto& c : cases) {
    engine::core::ConnectionInfo info{
        engine::core::ConnectionStatus::Reconnecting, "127.0.0.1", 31270, c.error, c.kind, file};
    if (c.kind == ConnectionErrorKind::KeyFileUnreadable)
      info.key_file_fault = engine::core::KeyFileFault::AccessDenied;
    const auto phone = connection_for_companion(info);
    EXPECT_EQ(phone.error, c.phone);
    EXPECT_EQ(phone.error_kind, c.kind);
    EXPECT_EQ(phone.key_file_fault, info.key_file_fault);

    nlohmann::json status = {{"connection", codec::to_json_value(info)}};
    connection_member_for_companion(status);
    EXPECT_EQ(status["connection"], codec::to_json_value(phone)) << c.phone;

    engine::dmi::DmiSnapshot dmi;
    dmi.connection = info;
    EXPECT_EQ(build_companion_dmi_payload(dmi)["connection"], codec::to_json_value(phone));
    const std::string full = engine_event_frame(
        engine::core::events::DmiSnapshot{std::make_shared<const engine::dmi::DmiSnapshot>(dmi)});
    EXPECT_EQ(full.find(file), std::string::npos) << full.substr(0, 400);
    EXPECT_EQ(engine_event_frame(engine::core::events::Connection{info}).find(file),
              std::string::npos);
  }
}

// The game's and the network's failures name the game's host and port and no path: a phone reads
// them as the desktop does, with their kind and status, also where the host has the account's
// name.
TEST(CompanionRecordEvents, ALinkFailureReachesAPhoneWithItsHostAndPort) {
  using engine::core::ConnectionErrorKind;
  using tsw_client::TswError;
  engine::core::mark_account_names({"driver"});
  const struct {
    std::string host;
    TswError error;
    ConnectionErrorKind kind;
  } cases[] = {
      {"driver", TswError::connection_refused("driver", 31270),
       ConnectionErrorKind::ConnectionRefused},
      {"192.168.1.20", TswError::connection_refused("192.168.1.20", 31270),
       ConnectionErrorKind::ConnectionRefused},
      {"driver", TswError::timeout(2000), ConnectionErrorKind::Timeout},
      {"driver",
       TswError::network("request to http://driver:31270 failed: Connection reset by peer"),
       ConnectionErrorKind::Network},
      {"fe80::1", TswError::network("could not resolve fe80::1: Host not found"),
       ConnectionErrorKind::Network},
      {"driver", TswError::http_status(404), ConnectionErrorKind::HttpStatus},
      {"driver", TswError::decode("expected an object"), ConnectionErrorKind::UnexpectedAnswer},
  };
  for (const auto& c : cases) {
    engine::core::ConnectionInfo info{engine::core::ConnectionStatus::Reconnecting, c.host, 31270,
                                      c.error.message(), c.kind};
    if (c.kind == ConnectionErrorKind::HttpStatus) info.http_status = 404;
    const auto expected = codec::to_json_value(info);
    EXPECT_EQ(codec::to_json_value(connection_for_companion(info)), expected) << *info.error;
    engine::dmi::DmiSnapshot dmi;
    dmi.connection = info;
    EXPECT_EQ(build_companion_dmi_payload(dmi)["connection"], expected);
    const std::string text = engine_event_frame(engine::core::events::Connection{info});
    const auto frame = nlohmann::json::parse(text.substr(text.find("data: ") + 6));
    EXPECT_EQ(frame.at("error"), *info.error);
    EXPECT_EQ(frame.at("host"), c.host);
  }
  engine::core::mark_account_names({});
}

TEST(CompanionRecordEvents, MembersFollowTypeInOrder) {
  CompanionUiStatePayload ui;
  ui.selected_planning_distance_scale_m = 4000.0;
  ui.app_messages = {{"m1", "Hi", "info", 5}};
  CompanionDisplayStatus companion;
  companion.state = CompanionDisplayState::Active;
  companion.url = "http://192.168.1.2:51160/";
  companion.clients = {{"c1", "192.168.1.3:5000", std::nullopt, 1, 2}};
  companion.pending_pairings = {
      {"123456", std::string("Tablet"), 3, 4, true, std::string("Pixel")}};

  EXPECT_EQ(
      serialize_engine_event(ui_state_changed(ui)),
      R"({"type":"companion_ui_state_changed","selected_planning_target_id":null,"selected_planning_distance_scale_m":4000.0,"selected_speed_dial_range_kph":null,"language":null,"origin":null,"app_messages":[{"id":"m1","text":"Hi","type":"info","timestamp_ms":5}]})");
  EXPECT_EQ(
      serialize_engine_event(status_changed(companion)),
      R"({"type":"companion_display_status_changed","state":"active","url":"http://192.168.1.2:51160/","token_hint":null,"bound_addr":null,"clients":[{"id":"c1","remote_addr":"192.168.1.3:5000","device_name":null,"connected_at_ms":1,"last_seen_at_ms":2}],"pending_pairings":[{"code":"123456","device_name":"Tablet","requested_at_ms":3,"last_seen_at_ms":4,"re_pairing":true,"trusted_device_name":"Pixel"}],"error":null})");
  EXPECT_EQ(
      status_changed(companion).companion_view.text,
      R"({"state":"active","url":null,"token_hint":null,"bound_addr":null,"clients":[{"id":"c1","remote_addr":"192.168.1.3:5000","device_name":null,"connected_at_ms":1,"last_seen_at_ms":2}],"pending_pairings":[],"error":null})");
}

// Never started: "inactive"; a failed start: "error" with its text; "state" follows "type".
TEST(CompanionRecordEvents, CompanionDisplayStateOfEachServerCondition) {
  CompanionDisplayStatus never_started;
  CompanionDisplayStatus failed;
  failed.state = CompanionDisplayState::Error;
  failed.error = "Address already in use";
  EXPECT_EQ(
      serialize_engine_event(status_changed(never_started)),
      R"({"type":"companion_display_status_changed","state":"inactive","url":null,"token_hint":null,"bound_addr":null,"clients":[],"pending_pairings":[],"error":null})");
  EXPECT_EQ(
      serialize_engine_event(status_changed(failed)),
      R"({"type":"companion_display_status_changed","state":"error","url":null,"token_hint":null,"bound_addr":null,"clients":[],"pending_pairings":[],"error":"Address already in use"})");
}

// The command's answer, the desktop's event and the phone's form all have the one described
// form that the page reads.
TEST(CompanionRecordEvents, TheStatusTextsHaveTheDescribedForm) {
  CompanionDisplayStatus active;
  active.state = CompanionDisplayState::Active;
  active.url = "http://127.0.0.1:51160/";
  active.token_hint = "ab12";
  active.bound_addr = "127.0.0.1:51160";
  active.clients = {{"c1", "127.0.0.1:5000", std::string("Phone"), 1, 2}};
  active.pending_pairings = {{"123456", std::nullopt, 3, 4, false, std::nullopt}};
  CompanionDisplayStatus failed;
  failed.state = CompanionDisplayState::Error;
  failed.error = "address in use";
  const auto shape = &codec::shape_of<CompanionDisplayStatus>;
  for (const auto& status : {CompanionDisplayStatus{}, active, failed}) {
    const auto event = status_changed(status);
    for (const std::string& text :
         {status_json(status), event.status.text, event.companion_view.text}) {
      EXPECT_EQ(codec::shape_mismatch(shape, nlohmann::json::parse(text)), std::nullopt) << text;
    }
  }
}

}  // namespace
}  // namespace companion
