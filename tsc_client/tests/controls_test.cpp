/*
 * Checks the functions that turn a control name and a position into a write, without loading a
 * library. The list text is parsed into controllers, an index of normalized names is built over
 * them, a requested name is matched to a position in the list, and a value from 0 to 1 is scaled
 * into that controller's range. The index and the match hold positions, so they are valid only for
 * the list they were made from.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tsc_client/lib.hpp"

namespace tsc_client {
namespace {

std::vector<TscController> list(std::string_view text) { return parse_controller_list(text); }

// Names are trimmed, and indexes count only the entries that are kept, so TrainBrake is 2 although
// it is the fourth entry. The range is 0 to 1 and the current value is empty until the library
// supplies them.
TEST(ParseControllerList, BlankEntriesTakeNoIndex) {
  const auto controllers = list(" Throttle ::Reverser:: \t ::TrainBrake::");
  ASSERT_EQ(controllers.size(), 3u);
  EXPECT_EQ(controllers[0], (TscController{0, "Throttle", 0.0f, 1.0f, std::nullopt}));
  EXPECT_EQ(controllers[1].name, "Reverser");
  EXPECT_EQ(controllers[2], (TscController{2, "TrainBrake", 0.0f, 1.0f, std::nullopt}));
  EXPECT_TRUE(list("").empty());
  EXPECT_TRUE(list("::::").empty());
  // A single colon belongs to the name; only a double one separates entries.
  EXPECT_EQ(list("A:B")[0].name, "A:B");
}

// Both spellings normalize to "trainbrake", so position 1 replaces position 0 under that key.
TEST(NameIndex, TheLaterOfTwoAlikeNamesStays) {
  const auto controllers = list("Train Brake::TrainBrake::Horn");
  const NameIndex index = build_name_index(controllers);
  EXPECT_EQ(index.at("trainbrake"), 1u);
  EXPECT_EQ(index.at("horn"), 2u);
}

// Containment works in both directions: "trainbrake" finds TrainBrakePipe, which contains it, and
// also Brake, which it contains. When both are listed, the longer controller name wins.
TEST(MatchController, ExactAndAliasMatchesWinOverContainment) {
  struct Case {
    std::string_view controllers;
    std::string_view name;
    // Empty when no controller may match.
    std::optional<std::string_view> target;
  };
  for (const Case& c : std::vector<Case>{
           {"Regulator::Reverser::TrainBrakeControl", "Throttle", "Regulator"},
           {"Regulator::Reverser::TrainBrakeControl", "reverser", "Reverser"},
           {"Regulator::Reverser::TrainBrakeControl", "Train Brake", "TrainBrakeControl"},
           {"VirtualBrake::TrainBrake", "trainbrake", "TrainBrake"},
           {"TrainBrake::VirtualBrake", "train_brake", "TrainBrake"},
           // An alias named exactly beats containment, whatever the order.
           {"VirtualBrake::TrainBrakeControl", "trainbrake", "VirtualBrake"},
           {"TrainBrakeControlX::VirtualBrake", "trainbrake", "VirtualBrake"},
           {"SimpleThrottle::VirtualThrottle", "power", "SimpleThrottle"},
           // Short names listed first no longer take the write: the longest contained name wins.
           {"Brake::TrainBrakeControl", "trainbrake", "TrainBrakeControl"},
           {"Brake::TrainBrakePipe", "trainbrake", "TrainBrakePipe"},
           {"Cylinder::LocoBrakeHandle", "locobrake", "LocoBrakeHandle"},
           // Among equally long names the list order decides.
           {"HornLo::HornHi", "horn", "HornLo"},
           {"Brake", "trainbrake", "Brake"},
           {"Wipers::Bell", "Sander", std::nullopt},
           // A name with no letters or digits matches nothing by containment.
           {"--::Horn", "Sander", std::nullopt},
           {"Horn", " ", std::nullopt}}) {
    const auto controllers = list(c.controllers);
    const auto found = match_controller(controllers, build_name_index(controllers), c.name);
    if (!c.target) {
      EXPECT_FALSE(found) << c.controllers << " / " << c.name;
      // There is no target to compare with in this case, so the checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(found) << c.controllers << " / " << c.name;
    EXPECT_EQ(controllers[*found].name, *c.target) << c.controllers << " / " << c.name;
  }
}

// The vectors are compared element by element, so the order of the aliases is checked too.
TEST(ControlAliases, TheTableGroups) {
  EXPECT_EQ(
      control_aliases("tscindbrake"),
      (std::vector<std::string_view>{"independentbrakecontrol", "locobrake", "locomotivebrake"}));
  EXPECT_EQ(control_aliases("regulator").size(), 3u);
  EXPECT_TRUE(control_aliases("horn").empty());
  EXPECT_TRUE(control_aliases("Throttle").empty());  // keys are normalized names
}

// The input is clamped to 0 to 1 first, so 1.7 gives the maximum and -3 the minimum. Then 0.5 on
// -1 to 1 gives -1 + 0.5 * 2 = 0. A range of no width gives its single value.
TEST(ScaledValue, ClampsIntoTheControllersRange) {
  const TscController lever{0, "Lever", -1.0f, 1.0f, std::nullopt};
  for (auto [in, out] : std::vector<std::pair<double, float>>{
           {0.0, -1.0f}, {0.5, 0.0f}, {1.0, 1.0f}, {1.7, 1.0f}, {-3.0, -1.0f}}) {
    EXPECT_EQ(scaled_value(lever, in), out) << in;
  }
  EXPECT_EQ(scaled_value({0, "Fixed", 3.0f, 3.0f, std::nullopt}, 0.2), 3.0f);
  EXPECT_EQ(scaled_value({0, "Notch", 0.0f, 8.0f, std::nullopt}, 0.25), 2.0f);
}

// A plug-in may report a finite range whose width no float holds.
TEST(ScaledValue, AHugeFiniteRangeStaysFinite) {
  // The width is twice kMax, which would be infinite as a float. For 0.75 the result is -kMax +
  // 0.75 * 2 * kMax = kMax / 2, so the intermediate steps need a wider type or another order.
  constexpr float kMax = std::numeric_limits<float>::max();
  const TscController wide{0, "Wide", -kMax, kMax, std::nullopt};
  for (auto [in, out] : std::vector<std::pair<double, float>>{
           {0.0, -kMax}, {0.5, 0.0f}, {1.0, kMax}, {0.75, kMax / 2}, {7.0, kMax}}) {
    const float written = scaled_value(wide, in);
    EXPECT_TRUE(std::isfinite(written)) << in;
    EXPECT_EQ(written, out) << in;
  }
}

}  // namespace
}  // namespace tsc_client
