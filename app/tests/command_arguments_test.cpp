// The command table's reading of the arguments: each under its one key, decoded by its type's
// reader as an argument, and the first that does not read is the answer before the operation runs.
#include "command_fixture.hpp"

namespace {

using nlohmann::json;
using ojson = nlohmann::ordered_json;

constexpr const char* kDevice = "sdl:edits";
constexpr const char* kMissing = "00000000-0000-4000-8000-000000000001";

class CommandArguments : public app_test::CommandTest {
 protected:
  void TearDown() override {
    for (const auto& id : made_) (void)call("delete_profile", json{{"id", id}});
    made_.clear();
  }
  // A library profile holding these bindings, deleted after the test.
  std::string make_profile(const std::string& name, json bindings) {
    const std::string id = ok("create_profile", {{"name", name}})["id"];
    json doc = {{"schema_version", 4}, {"name", name}, {"bindings", std::move(bindings)}};
    EXPECT_TRUE(ok("update_profile", {{"id", id}, {"profile", doc}}).is_null());
    made_.push_back(id);
    return id;
  }
  static ojson bindings_of(const std::string& id) {
    return ok("get_profile", {{"id", id}})["bindings"];
  }

  std::vector<std::string> made_;
};

// The table reads each argument before the operation runs: one that does not read is the answer.
TEST_F(CommandArguments, ArgumentsThatDoNotReadAreRefused) {
  const std::pair<const char*, json> calls[] = {
      // An axis outside 16 bits.
      {"capture_device_axis_calibration",
       {{"guid", "sdl:capture"}, {"axis", 70000}, {"step", "capture_min"}}},
      {"capture_device_axis_calibration",
       {{"guid", "sdl:capture"}, {"axis", 1}, {"step", "capture_middle"}}},
      {"set_device_monitor_streaming", {{"enabled", "yes"}}},
      {"save_curve_preset", {{"name", "x"}, {"def", {{"q", 1}}}}},
      {"get_virtual_accumulator", {{"bindingId", -1}}},
      {"start_learn_mode", {{"windowMs", -1}}},
      {"delete_binding", {{"profileId", kMissing}, {"bindingId", -1}}},
      {"delete_binding", {{"profileId", kMissing}, {"bindingId", 4294967296LL}}},
      {"delete_binding", {{"profileId", kMissing}, {"bindingId", 1.5}}},
  };
  for (const auto& [name, args] : calls) EXPECT_NE(error_of(name, args), "") << args.dump();
  for (json bad : {json(3), json{{"q", 1}}}) {
    EXPECT_NE(error_of("preview_curve", json{{"def", bad}, {"x", 0.5}})
                  .find("data did not match any variant of untagged enum CurveDef"),
              std::string::npos)
        << bad.dump();
  }
  EXPECT_NE(error_of("update_settings", json{{"patch", "text"}}).find("patch"), std::string::npos);
}

TEST_F(CommandArguments, EachArgumentIsReadUnderItsOneKey) {
  EXPECT_NE(error_of("export_tsw_subtree", json{{"node_path", "Root"}})
                .find("missing required key nodePath"),
            std::string::npos);
  EXPECT_NE(error_of("open_export_folder", json{{"file_path", "/x"}})
                .find("missing required key filePath"),
            std::string::npos);
}

TEST_F(CommandArguments, ABindingThatDoesNotReadIsRefusedByTheTable) {
  const std::string id = make_profile("Unread", json::array());
  EXPECT_NE(error_of("add_binding", json{{"profileId", id}, {"binding", {{"target", "horn"}}}}),
            "");
}

// A hat direction in a binding argument may be its number; the stored profile names it.
TEST_F(CommandArguments, AHatDirectionArgumentMayBeItsNumber) {
  const auto hat = [](json direction) {
    return json{{"source", {{"device", kDevice}, {"hat", 1}, {"direction", std::move(direction)}}},
                {"target", "horn"},
                {"mode", {{"type", "momentary"}}}};
  };
  const std::string id = make_profile("Hats", json::array({hat(2)}));
  EXPECT_EQ(ok("add_binding", {{"profileId", id}, {"binding", hat(5)}}), 1);
  json replacement = hat(json{{"Center", nullptr}});
  EXPECT_TRUE(ok("update_binding", {{"profileId", id}, {"bindingId", 1}, {"binding", replacement}})
                  .is_null());
  const auto stored = bindings_of(id);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored.at(0).at("source").at("direction"), "E");
  EXPECT_EQ(stored.at(1).at("source").at("direction"), "Center");
  EXPECT_NE(error_of("add_binding", json{{"profileId", id}, {"binding", hat(9)}})
                .find("data did not match any variant of untagged enum BindingSourceKind"),
            std::string::npos);
}

}  // namespace
