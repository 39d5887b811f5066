/*
 * Tests one live weather pass from end to end, along with the number, coordinate and position
 * helpers it relies on. The fixture supplies a fake game server, a fake HTTPS forecast server,
 * shared handles and a sleeper whose waits the tests can observe. A typical test arranges what the
 * servers answer, runs the pass to its end, and then compares the returned result, the requests
 * the servers recorded, the shared status and the events on the bus.
 */
#include "engine/live_weather/fetch.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/events.hpp"
#include "engine/live_weather/tests/weather_fixture.hpp"

namespace {

using namespace engine::live_weather;
using engine::core::LiveWeatherErrorKind;
using engine::core::LiveWeatherState;
using nlohmann::json;
using weather_test::WeatherTest;

class WeatherPass : public WeatherTest {
 protected:
  // Runs a pass to its end and calls at_each_sleep whenever it waits, which lets a test look at
  // the status or change the settings in the middle of a transition. An empty outcome means that
  // the pass did not end; it is recorded as a failure and turned into a default error, so that
  // callers have a result to check.
  common::Result<void, WeatherError> pass(std::optional<Position> position = std::nullopt,
                                          std::uint32_t transition = 3, bool route_change = false,
                                          std::function<void()> at_each_sleep = {}) {
    auto r = run_moving_time(
        fetch_and_apply(env, client, settings, bus, status, position, transition, route_change),
        std::move(at_each_sleep));
    EXPECT_TRUE(r) << "pass did not end";
    return r ? *r : common::unexpected(WeatherError{});
  }
  // The endpoints written, in order of arrival and with repeats, without the "/set/" in front, so
  // that they compare directly with kWeatherEndpoints.
  std::vector<std::string> weather_writes() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests())
      if (r.method == "PATCH") out.push_back(r.path.substr(std::string("/set/").size()));
    return out;
  }
};

TEST_F(WeatherPass, MovesTheGameFromItsWeatherToTheForecastInStepsAndReportsEachStep) {
  auto events = bus.subscribe();
  std::vector<engine::core::LiveWeatherStatus> seen;
  // Takes a copy of the status at each wait, which is the one moment a test can see the transition
  // under way.
  auto result = pass(std::nullopt, 3, false, [&] { seen.push_back(status_now()); });
  ASSERT_TRUE(result) << result.error().message();

  // The forecast is asked once, for the game's position, with the exact query.
  auto asked = forecast_requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].target,
            "/v1/forecast?latitude=50.11&longitude=8.68&current=temperature_2m,cloud_cover,"
            "precipitation,rain,snowfall,snow_depth,visibility&hourly=rain,snowfall&past_hours=24"
            "&wind_speed_unit=ms&timeformat=unixtime");

  // A step at once (progress 0), a wait of 3 s, the last step at progress 1: each step writes
  // all seven values in endpoint order.
  std::vector<std::string> order;
  for (int step = 0; step < 2; ++step)
    for (auto e : kWeatherEndpoints) order.emplace_back(e);
  EXPECT_EQ(weather_writes(), order);
  // One wait means one snapshot, taken after the first step and before the last.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].state, LiveWeatherState::Transitioning);
  EXPECT_EQ(seen[0].message, "Transitioning live weather over 3s");
  EXPECT_EQ(seen[0].transition_progress, 0.0f);
  ASSERT_TRUE(seen[0].last_applied);
  EXPECT_EQ(seen[0].last_applied->temperature, 12.0f);  // the game's own value
  EXPECT_TRUE(seen[0].transition_started_at && seen[0].transition_ends_at);
  EXPECT_EQ(*seen[0].transition_ends_at - *seen[0].transition_started_at, std::chrono::seconds(3));

  const auto done = status_now();
  EXPECT_EQ(done.state, LiveWeatherState::Live);
  EXPECT_EQ(done.message, "Live weather applied");
  EXPECT_EQ(done.last_lat, 50.11);
  EXPECT_EQ(done.last_lon, 8.68);
  EXPECT_TRUE(done.last_attempt_at && done.last_poll_at);
  // A finished transition clears its progress and start time, so an old one cannot be mistaken for
  // one still running.
  EXPECT_FALSE(done.transition_progress || done.transition_started_at || done.last_error);
  ASSERT_TRUE(done.last_applied);
  const auto& v = *done.last_applied;
  // These follow from the scaling in values_from_conditions: 75 percent cover gives 0.75, 1 mm/h
  // gives 0.1, 0.1 m of snow gives 0.2, and 5000 m of visibility gives 0.05 * (1 - 0.5) = 0.025.
  EXPECT_FLOAT_EQ(v.temperature, 4.5f);
  EXPECT_FLOAT_EQ(v.cloudiness, 0.75f);
  EXPECT_FLOAT_EQ(v.precipitation, 0.1f);
  EXPECT_FLOAT_EQ(v.ground_snow, 0.2f);
  EXPECT_NEAR(v.fog_density, 0.025f, 1e-7);
  // The game receives the float widened to a double, so the expected JSON number is built the same
  // way.
  EXPECT_EQ(server.value("WeatherManager.Cloudiness"), json(static_cast<double>(v.cloudiness)));

  bool published = false;
  // Empties the queue and looks at the weather event alone, as other events may share the bus. The
  // flag makes the test fail if none came, since the checks inside would then not run.
  while (auto e = events.try_recv()) {
    if (auto* w = std::get_if<engine::core::events::LiveWeatherUpdated>(&*e)) {
      published = true;
      EXPECT_EQ(w->lat, 50.11);
      EXPECT_EQ(w->conditions.cloud_cover_pct, 75);
      EXPECT_EQ(w->applied.temperature, v.temperature);
    }
  }
  EXPECT_TRUE(published);
}

TEST_F(WeatherPass, AGivenPositionIsUsedAndNoneIsRead) {
  // Southern latitude and a transition time of 0 in one call: the sign has to reach the query, and
  // the shortest transition still has a first and a last step.
  ASSERT_TRUE(pass(Position{-33.5, 151.25}, 0));
  EXPECT_EQ(count_requests("GET", "/get/DriverAid.PlayerInfo"), 0u);
  auto asked = forecast_requests();
  ASSERT_EQ(asked.size(), 1u);
  // With a start position of 0, rfind can match at the beginning alone, so this asks whether the
  // target starts with the text.
  EXPECT_EQ(asked[0].target.rfind("/v1/forecast?latitude=-33.5&longitude=151.25&", 0), 0u);
  EXPECT_EQ(status_now().last_lat, -33.5);
  // Transition time 0 lasts one second: two steps.
  EXPECT_EQ(weather_writes().size(), 14u);
}

// The texts are compared in full because poll_loop passes them on to the log and the status. The
// reason is checked as well, since it is what separates a refused forecast from an unreadable one
// or from trouble with the game.
TEST_F(WeatherPass, FailuresEndThePassWithTheirTextAndKind) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool route_change;
    std::string text;
    std::vector<std::string> causes;
    LiveWeatherErrorKind reason;
  };
  // In the undecodable case column 16 is the last character of null in {"current": null}: the word
  // fills columns 13 to 16. The decoder's message is kept as a cause, apart from the text.
  const std::vector<Case> cases = {
      {"503",
       [this] { answer_forecast(503, "busy"); },
       false,
       "Open-Meteo returned HTTP 503 Service Unavailable",
       {},
       LiveWeatherErrorKind::ForecastRefused},
      {"404",
       [this] { answer_forecast(404, ""); },
       false,
       "Open-Meteo returned HTTP 404 Not Found",
       {},
       LiveWeatherErrorKind::ForecastRefused},
      {"unknown status",
       [this] { answer_forecast(477, ""); },
       false,
       "Open-Meteo returned HTTP 477 <unknown status code>",
       {},
       LiveWeatherErrorKind::ForecastRefused},
      {"undecodable",
       [this] { answer_forecast(200, R"({"current": null})"); },
       false,
       "error decoding response body",
       {"invalid type: null, expected struct CurrentWeather at line 1 column 16"},
       LiveWeatherErrorKind::ForecastUnreadable},
      {"weather not a number",
       [this] { server.set_value("WeatherManager.PiledSnow", "deep"); },
       false,
       "could not read current TSW6 weather before starting live weather transition: GET "
       "WeatherManager.PiledSnow did not return a numeric weather value: \"deep\"",
       {},
       LiveWeatherErrorKind::GameWeatherUnreadable},
      {"route change wording",
       [this] { server.set_value("WeatherManager.PiledSnow", "deep"); },
       true,
       "could not read current TSW6 weather before route-change live weather transition: GET "
       "WeatherManager.PiledSnow did not return a numeric weather value: \"deep\"",
       {},
       LiveWeatherErrorKind::GameWeatherUnreadable},
      {"position out of range",
       [this] {
         // Latitude 91 is just past the limit of 90 while the longitude is valid, so one bad
         // coordinate is enough. The message shows both in plain decimals.
         server.set_value("DriverAid.PlayerInfo",
                          json{{"geoLocation", {{"latitude", 91}, {"longitude", -12.5}}}});
       },
       false,
       "invalid geoLocation in DriverAid.PlayerInfo response: 91, -12.5",
       {},
       LiveWeatherErrorKind::PositionUnreadable},
      {"position missing",
       [this] {
         // A geoLocation that is null is reported like one that is absent, with the whole reply
         // quoted.
         server.set_value("DriverAid.PlayerInfo", json{{"geoLocation", nullptr}});
       },
       false,
       R"(geoLocation not found in DriverAid.PlayerInfo response: {"geoLocation":null})",
       {},
       LiveWeatherErrorKind::PositionUnreadable},
      {"write refused at once",
       [this] {
         server.add_fault(
             fake_tsw::Fault::answer("/set/WeatherManager.Wetness", 500).only("PATCH"));
       },
       false,
       "PATCH WeatherManager.Wetness failed: HTTP error: status 500",
       {},
       LiveWeatherErrorKind::GameWeatherNotWritten},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from the default game values with no faults, no recorded requests and a
    // good forecast. arrange comes last, so that it can override any of them and the order of the
    // cases does not matter.
    server.load_default_tree();
    server.clear_faults();
    server.clear_requests();
    answer_forecast(200, weather_test::kForecast);
    c.arrange();
    auto r = pass(std::nullopt, 3, c.route_change);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, WeatherError::Kind::Other);
    EXPECT_EQ(r.error().message(), c.text);
    EXPECT_EQ(r.error().other.causes, c.causes);
    EXPECT_EQ(r.error().reason, c.reason);
  }
  // A failure in the first step leaves the status at fetching.
  EXPECT_EQ(status_now().state, LiveWeatherState::Fetching);
}

// A real answer is a few kilobytes: one past the bound is refused, however valid, before any
// write to the game.
TEST_F(WeatherPass, AForecastAnswerIsReadOnlyUpToItsBound) {
  // Spaces after a JSON value are legal, so the padded body stays valid at any size and the length
  // is the one thing that differs between the two passes.
  auto padded = [](std::size_t size) {
    std::string body = weather_test::kForecast;
    body.resize(size, ' ');
    return body;
  };
  // Exactly 1,048,576 bytes: the bound itself is still accepted.
  answer_forecast(200, padded(kForecastBodyLimit));
  auto at_bound = pass();
  ASSERT_TRUE(at_bound) << at_bound.error().message();

  // Drops the writes of the first pass, so that the check for no writes covers the second one
  // alone.
  server.clear_requests();
  answer_forecast(200, padded(kForecastBodyLimit + 1));
  auto past_bound = pass();
  ASSERT_FALSE(past_bound);
  EXPECT_EQ(past_bound.error().kind, WeatherError::Kind::Other);
  EXPECT_NE(past_bound.error().message().find("exceeds the limit"), std::string::npos)
      << past_bound.error().message();
  EXPECT_EQ(past_bound.error().reason, LiveWeatherErrorKind::ForecastRequestFailed);
  EXPECT_TRUE(weather_writes().empty());
}

TEST_F(WeatherPass, APositionNotYetAvailableIsTheTswKindAndAsksNoForecast) {
  // The game answers, but with null. The pass reports that as the Tsw kind, which poll_loop shows
  // as waiting for the location and not as an error.
  server.set_value("DriverAid.PlayerInfo", nullptr);
  auto r = pass();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, WeatherError::Kind::Tsw);
  ASSERT_TRUE(r.error().tsw);
  EXPECT_EQ(r.error().tsw->kind(), tsw_client::TswErrorKind::NullValue);
  EXPECT_TRUE(forecast_requests().empty());
  // The pass returns the failure without putting it in the status; that is left to poll_loop.
  EXPECT_EQ(status_now().state, LiveWeatherState::Fetching);
  EXPECT_EQ(status_now().message, "Fetching live weather");
}

TEST_F(WeatherPass, AForecastServerWhoseCertificateDoesNotVerifyIsRefused) {
  // The client now trusts a different authority from the one behind the forecast server's
  // certificate, so the handshake fails before any request is sent.
  env.http = make_http(tls_fake::Authority::create("Someone Else").certificate_pem());
  auto r = pass();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, WeatherError::Kind::Other);
  EXPECT_NE(r.error().message().find("TLS handshake"), std::string::npos) << r.error().message();
  EXPECT_EQ(r.error().reason, LiveWeatherErrorKind::ForecastRequestFailed);
  // The server hears of the refusal when the client's alert reaches it, which can be after the
  // client has given up.
  ASSERT_TRUE(
      eventually([&] { return forecast.failed_handshakes() > 0; }, std::chrono::seconds(10)));
  // Exactly one: the pass does not try the handshake again.
  EXPECT_EQ(forecast.failed_handshakes(), 1u);
  EXPECT_EQ(count_requests("PATCH", "/set/"), 0u);
  EXPECT_EQ(status_now().state, LiveWeatherState::Fetching);
}

// The hung writes time out after a second: a shorter time-out can end a write before a loaded
// machine has carried it to the fake, which then hangs a later write than the test means.
TEST_F(WeatherPass, AWriteIsTriedFourTimesAfterTheGameWasUnreachable) {
  client = make_client(1000);
  // The next three writes to this endpoint hang and the fourth gets through, so the pass succeeds
  // on its last attempt.
  server.add_fault(fake_tsw::Fault::hang("/set/WeatherManager.Wetness").only("PATCH").next(3));
  std::vector<std::chrono::milliseconds> waits;
  // Records the length of each wait, to tell the pauses between attempts from the waits between
  // steps.
  ASSERT_TRUE(pass(std::nullopt, 3, false, [&] { waits.push_back(sleeper->pending().front()); }));
  // Four attempts in the first step and one write in the last.
  EXPECT_EQ(count_requests("PATCH", "/set/WeatherManager.Wetness"), 5u);  // 4 + the last step
  // The retries outlast the transition: its last step follows them at once.
  EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>(3, std::chrono::milliseconds(1500)));

  server.clear_requests();
  // Without a count the fault stays, so all four attempts time out and the pass fails with the
  // text of the timeout.
  server.add_fault(fake_tsw::Fault::hang("/set/WeatherManager.Wetness").only("PATCH"));
  auto r = pass();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "PATCH WeatherManager.Wetness failed: Request timed out after 1000 ms");
  // The fake may record the last attempt after the client has given up on it, so the test first
  // waits for four and then checks that there are no more.
  EXPECT_TRUE(
      eventually([&] { return count_requests("PATCH", "/set/WeatherManager.Wetness") >= 4; },
                 std::chrono::seconds(10)));
  EXPECT_EQ(count_requests("PATCH", "/set/WeatherManager.Wetness"), 4u);
  // GroundSnow comes right after Wetness in endpoint order, so the failed write ended the step
  // there.
  EXPECT_EQ(count_requests("PATCH", "/set/WeatherManager.GroundSnow"), 0u);
}

TEST_F(WeatherPass, SwitchedOffBeforeOrDuringThePassItStopsWithoutAnEvent) {
  enable(false);
  // Being switched off is a success and not an error, and it is noticed before the forecast is
  // asked.
  ASSERT_TRUE(pass());
  EXPECT_TRUE(forecast_requests().empty());
  EXPECT_EQ(status_now().state, LiveWeatherState::Disabled);
  EXPECT_FALSE(status_now().message);  // untouched

  enable(true);
  auto events = bus.subscribe();
  // Live weather is switched off during the first wait, after the first step has written its seven
  // values. The last step then does not run, which leaves seven writes and not fourteen.
  ASSERT_TRUE(pass(std::nullopt, 3, false, [&] { enable(false); }));
  const auto s = status_now();
  EXPECT_EQ(s.state, LiveWeatherState::Disabled);
  EXPECT_EQ(s.message, "Live weather was disabled during transition");
  EXPECT_FALSE(s.transition_progress || s.next_retry_at);
  EXPECT_EQ(weather_writes().size(), 7u);
  while (auto e = events.try_recv())
    EXPECT_FALSE(std::holds_alternative<engine::core::events::LiveWeatherUpdated>(*e));
}

TEST(WeatherNumbers, RepliesGiveANumberOnlyWhereOneIsClear) {
  struct Case {
    json reply;
    std::optional<float> value;
  };
  // The cases show the order of preference: a bare number is taken as it is, in an object the
  // member named like the endpoint wins over other numbers, and a single number among the members
  // is enough. Two numbers with neither name matching are ambiguous and give nothing. Numeric
  // text, nested objects, arrays and booleans do not count as numbers.
  const std::vector<Case> cases = {
      {12.5, 12.5f},
      {7, 7.0f},
      {{{"Temperature", 12.5}, {"Other", 3}}, 12.5f},
      {{{"Value", "x"}, {"ReturnValue", 4}}, 4.0f},
      {{{"A", "x"}, {"B", 2}}, 2.0f},
      {{{"A", 1}, {"B", 2}}, std::nullopt},
      {"12.5", std::nullopt},
      {{{"Temperature", {{"Value", 3}}}}, std::nullopt},
      {nullptr, std::nullopt},
      {json::array({1}), std::nullopt},
      {true, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_tsw_number("WeatherManager.Temperature", c.reply), c.value) << c.reply.dump();
  // The name looked for is the part after the last separator, here B, and the whole endpoint where
  // there is no separator.
  EXPECT_EQ(parse_tsw_number("A/B", json{{"B", 1}, {"C", 2}}), 1.0f);
  EXPECT_EQ(parse_tsw_number("Plain", json{{"Plain", 5}, {"C", 2}}), 5.0f);
}

TEST(WeatherNumbers, CoordinatesAreWrittenInPlainDecimals) {
  // 1e-7 and 1e21 would usually be printed with an exponent, and 0.1 + 0.2 needs 17 digits to read
  // back to the same double.
  const std::vector<std::pair<double, std::string>> cases = {{51.5, "51.5"},
                                                             {-0.1276, "-0.1276"},
                                                             {7, "7"},
                                                             {-180, "-180"},
                                                             {1e-7, "0.0000001"},
                                                             {0.1 + 0.2, "0.30000000000000004"},
                                                             {1e21, "1000000000000000000000"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(plain_decimal(value), text);
  EXPECT_EQ(forecast_target(1e-7, -2),
            "/v1/forecast?latitude=0.0000001&longitude=-2&current=temperature_2m,cloud_cover,"
            "precipitation,rain,snowfall,snow_depth,visibility&hourly=rain,snowfall&past_hours=24"
            "&wind_speed_unit=ms&timeformat=unixtime");
}

// Adds nothing to the fixture; it gives the position test a suite name of its own.
class PlayerLocation : public WeatherTest {};

TEST_F(PlayerLocation, ReadsTheGeoLocationOrSaysWhatWasWrong) {
  struct Case {
    json info;
    std::optional<Position> position;
    std::string error;
  };
  // The limits themselves are valid, as 90 and -180 show, and 180.5 is not. A coordinate sent as
  // text makes the location count as not found, whereas a number out of range makes it invalid.
  const std::vector<Case> cases = {
      {{{"geoLocation", {{"latitude", 90}, {"longitude", -180}}}}, Position{90, -180}, ""},
      {{{"geoLocation", {{"latitude", 51.5}, {"longitude", 0.25}}}, {"x", 1}},
       Position{51.5, 0.25},
       ""},
      {{{"geoLocation", {{"latitude", 91}, {"longitude", 10}}}},
       std::nullopt,
       "invalid geoLocation in DriverAid.PlayerInfo response: 91, 10"},
      {{{"geoLocation", {{"latitude", 0}, {"longitude", 180.5}}}},
       std::nullopt,
       "invalid geoLocation in DriverAid.PlayerInfo response: 0, 180.5"},
      {{{"other", 1}},
       std::nullopt,
       R"(geoLocation not found in DriverAid.PlayerInfo response: {"other":1})"},
      {{{"geoLocation", {{"latitude", "51"}, {"longitude", 1}}}},
       std::nullopt,
       R"(geoLocation not found in DriverAid.PlayerInfo response: {"geoLocation":{"latitude":"51","longitude":1}})"},
  };
  for (const auto& c : cases) {
    server.set_value("DriverAid.PlayerInfo", c.info);
    auto r = run(read_player_location(client));
    // The outer layer says whether the coroutine ended, the inner one whether the position was
    // read, hence the double dereference below.
    ASSERT_TRUE(r);
    if (c.position) {
      ASSERT_TRUE(*r) << r->error().message();
      EXPECT_EQ(**r, *c.position);
    } else {
      ASSERT_FALSE(*r) << c.info.dump();
      EXPECT_EQ(r->error().kind, PlayerLocationError::Kind::Invalid);
      EXPECT_EQ(r->error().message(), c.error);
    }
  }
  // With nothing listening the request itself fails, which has to give the Tsw kind and not
  // Invalid. Only the start of the message is compared.
  server.stop_listening();
  auto refused = run(read_player_location(client));
  ASSERT_TRUE(refused && !*refused);
  EXPECT_EQ(refused->error().kind, PlayerLocationError::Kind::Tsw);
  EXPECT_EQ(refused->error().message().rfind(
                "TSW6 get DriverAid.PlayerInfo failed: Connection refused", 0),
            0u);
}

}  // namespace
