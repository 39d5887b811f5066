// What the program releases when it ends: the running game session stops and a key it holds
// down in the game goes up.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/setup.hpp"
#include "engine/session_runtime/session_context.hpp"
#include "engine_fixture.hpp"
#include "game_sessions/store.hpp"
#include "input_keyboard/window_tracker.hpp"
#include "testing/eventually.hpp"

namespace {

using namespace std::chrono_literals;
using engine::session_status::GameSessionState;

// Runs a real engine over a fake key injector and a fake window list, brings a session to Active,
// presses a key through the dispatcher and then calls the exit step. The fixture shares both fakes
// with the engine through shared pointers, so a test adds windows on one side and counts posted
// key messages on the other. SetUp has to register the engine in the context first, because the
// helpers and the exit step reach it from there.
class ReleaseOnExit : public ::testing::Test {
 protected:
  void SetUp() override {
    // The detected game is reached through a free function, not through the fixture, so without
    // this reset a value left by an earlier test in the same process would carry over.
    input_keyboard::sender::detected_game() = 0;
    auto env = app_test::fake_environment();
    env.key_injector = injector_;
    env.windows = windows_;
    auto store = std::make_shared<engine::core::log_store::LogStore>();
    auto slot = std::make_shared<logging::FilterSlot>(logging::Filter::at(logging::Level::Info));
    auto started =
        rt_->spawn(engine::startup::engine_start(*rt_, store, slot, std::move(env))).wait_for(30s);
    ASSERT_TRUE(started && *started);
    context_->runtime = rt_.get();
    context_->register_engine(std::move(*started).value());
  }

  std::shared_ptr<engine::Engine> engine() const { return context_->engine.load(); }

  GameSessionState state() {
    return rt_->spawn(engine()->sessions.session_manager->status()).wait_for(10s)->state;
  }

  // A keyboard game whose horn control holds H down for as long as its button is.
  common::Uuid add_session() {
    auto& store = *engine()->stores.game_session_library;
    auto created = game_sessions::create_session(
        store, "Test game", game_sessions::GameSessionKind::RunningTrain,
        game_sessions::WindowMatchRule{"RunningTrain", {}});
    EXPECT_TRUE(created) << created.error().to_string();
    const auto id = created->session.id;
    game_sessions::GameSessionPatch patch;
    // The patch starts from the capabilities the session was created with, so that switching
    // window detection on leaves the others as they were.
    patch.capabilities = created->session.capabilities;
    patch.capabilities->window_detection = true;
    EXPECT_TRUE(game_sessions::update_session(store, id, patch));
    auto profile = game_sessions::create_profile(store, id, "Default");
    EXPECT_TRUE(profile) << profile.error().to_string();
    auto edited = profile->profile;
    game_sessions::GameProfileControl horn;
    horn.id = "running_train_horn";
    horn.name = "Horn";
    horn.key = game_sessions::KeyChord{{}, input_keyboard::KeyCode::KeyH};
    horn.behavior = input_keyboard::KeyboardButtonBehavior::Hold;
    edited.controls.push_back(horn);
    EXPECT_TRUE(game_sessions::save_profile(store, id, edited.id, edited));
    return id;
  }

  std::size_t posted(std::uint32_t message) const {
    std::size_t n = 0;
    for (const auto& m : injector_->posted()) n += m.message == message;
    return n;
  }

  // Members are destroyed in reverse order: context_, which holds a plain pointer to the runtime,
  // is let go before rt_, and the temporary home goes last.
  app_test::TempHome home_;
  std::shared_ptr<platform::fake::FakeKeyInjector> injector_ =
      std::make_shared<platform::fake::FakeKeyInjector>();
  std::shared_ptr<platform::fake::FakeWindowSystem> windows_ =
      std::make_shared<platform::fake::FakeWindowSystem>();
  std::unique_ptr<runtime::Runtime> rt_ = runtime::Runtime::create(4).value();
  std::shared_ptr<app::commands::Context> context_ = std::make_shared<app::commands::Context>();
};

TEST_F(ReleaseOnExit, StopsTheSessionAndLetsGoOfAHeldKey) {
  const auto id = add_session();
  auto started = rt_->spawn(engine::session_runtime::start_game_session(
                                engine::session_runtime::session_context(*engine()), id, {}))
                     .wait_for(10s);
  ASSERT_TRUE(started && *started);
  // The window appears after the session has started, so the session can only become Active by
  // finding it through the "RunningTrain" rule of add_session.
  windows_->add({0x51, "GameWindow", "RunningTrain"});
  ASSERT_TRUE(testing_support::eventually([&] { return state() == GameSessionState::Active; }));

  mapper::OutputAction horn;
  horn.action_id = "running_train_horn";
  horn.value = 1.0;
  engine()->input.dispatcher->dispatch_output(horn);
  ASSERT_TRUE(testing_support::eventually([&] { return posted(platform::kKeyDownMessage) > 0; }));
  // No action with value 0 is dispatched and no key-up has been posted yet, so the ups counted at
  // the end come from the exit step.
  ASSERT_EQ(posted(platform::kKeyUpMessage), 0u);

  app::release_on_exit(*context_, 5s);
  EXPECT_EQ(state(), GameSessionState::NoSession);
  EXPECT_EQ(engine()->input.dispatcher->output_target(), dispatcher::OutputTarget::None);
  // Equal counts ask for one up per down: after a single down, a missing up fails and so does a
  // second one.
  EXPECT_EQ(posted(platform::kKeyUpMessage), posted(platform::kKeyDownMessage));
}

}  // namespace
