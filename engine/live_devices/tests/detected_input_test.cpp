// A detected input as a command's argument reads it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "codec/codec.hpp"
#include "engine/live_devices/learn_sessions.hpp"

namespace engine::live_devices {
namespace {

using nlohmann::json;

// The accepted forms are the exact name and an object with the name as its single key and null as
// its value. "C" fails although "Center" passes, and "n" fails although "N" is a name.
TEST(DetectedInput, AHatDirectionReadsByNameCaseSensitivelyOrAsASingleKeyObject) {
  const codec::Options argument{codec::Road::JsonValue, {}, true};
  auto read = [&](json direction) {
    return codec::from_json<DetectedInput>(
        json{{"kind", "hat"}, {"device", "sdl:desk"}, {"index", 0}, {"direction", direction}},
        argument);
  };
  for (json direction : {json("Center"), json({{"NE", nullptr}})}) {
    auto got = read(direction);
    EXPECT_TRUE(got) << direction.dump() << ": " << got.error().message;
  }
  for (json direction : {json("C"), json("centre"), json("n"), json(9)}) {
    auto got = read(direction);
    ASSERT_FALSE(got) << direction.dump();
    // The list of names is expected only for a refused string; for the number 9 the refusal alone
    // is checked.
    if (direction.is_string()) {
      EXPECT_NE(got.error().message.find("`N`, `NE`, `E`, `SE`, `S`, `SW`, `W`, `NW`"),
                std::string::npos)
          << got.error().message;
    }
  }
}

}  // namespace
}  // namespace engine::live_devices
