#include "shell/app_adapters.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "commands/diagnostics_sources.h"
#include "core/files.h"
#include "core/paths.h"
#include "diagnostics/parakeet_quality.h"
#include "diagnostics/runtime_diagnostics.h"
#include "diagnostics/telemetry.h"
#include "platform/early_presses.h"
#include "test_support/temp_dir.h"

namespace quillora::shell {
namespace {

using namespace diagnostics;
using State = TranscriptionLifecycleState;

// The application object carries the events to its listeners, and the context picks up
// the registered state.
TEST(Observability, ReachesTheApplicationsListeners) {
  framework::AppOptions options;
  options.use_default_main_context = false;
  auto built = framework::AppBuilder(options).build(framework::AppManifest{"test", "Test"});
  ASSERT_TRUE(built.has_value()) << built.error().message;
  auto app = *built;
  auto observability = std::make_shared<RuntimeObservability>(1);
  app->manage(observability);
  std::vector<framework::Event> heard;
  app->listen("runtime-error", [&](const framework::Event& e) { heard.push_back(e); });

  auto ctx = observability_from_app(app);
  report_runtime_error(ctx, "VAD_FAILED", RuntimeErrorStage::vad, "vad", std::nullopt, std::nullopt, std::nullopt);

  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].payload["code"], "VAD_FAILED");
  EXPECT_EQ(heard[0].payload["operation_id"], nullptr);
  EXPECT_EQ(observability->recent_errors().size(), 1u);
}

// A delivery that fails is dropped; the state change behind it stands.
TEST(Observability, AFailingDeliveryIsDropped) {
  auto built = framework::AppBuilder({.use_default_main_context = false}).build(framework::AppManifest{"t", "T"});
  ASSERT_TRUE(built);
  auto app = *built;
  auto observability = std::make_shared<RuntimeObservability>(1);
  app->manage(observability);
  app->listen("transcription-lifecycle", [](const framework::Event&) { throw std::runtime_error("window gone"); });
  auto ctx = observability_from_app(app);
  EXPECT_NO_THROW(emit_lifecycle_state(ctx, State::recording, 1, "transcribe", "recording-started", true));
  EXPECT_EQ(observability->lifecycle_state(), State::recording);

  // Once the application is gone, events go nowhere and nothing fails.
  app.reset();
  EXPECT_NO_THROW(emit_lifecycle_state(ctx, State::stopping, 1, "transcribe", "recording-stopping", true));
  EXPECT_EQ(observability->lifecycle_state(), State::stopping);
}

// The setup step's registrations, then a capture and an export through the application.
TEST(DiagnosticsState, RegisteredInTheApplicationAndExported) {
  test_support::TempDir dir;
  paths::Overrides overrides;
  overrides.app_data = dir.path();
  paths::set_overrides(overrides);
  auto built = framework::AppBuilder({.use_default_main_context = false}).build(framework::AppManifest{"t", "T"});
  ASSERT_TRUE(built);
  auto app = *built;
  ManualClock clock(1'700'000'000'000);
  manage_diagnostics_state(*app, clock);

  auto telemetry = app->state<TranscriptionTelemetry>();
  ASSERT_TRUE(telemetry && app->state<ParakeetDiagnosticsStore>() && app->state<RuntimeObservability>());
  EXPECT_EQ(telemetry->path(), dir.path() / "transcription_telemetry.jsonl");
  EXPECT_TRUE(telemetry->has_writer());
  EXPECT_EQ(app->state<RuntimeObservability>()->last_lifecycle_event().timestamp_ms, 1'700'000'000'000u);

  auto sources = commands::diagnostics_sources(*app);
  sources.clock = &clock;
  auto d = capture_runtime_diagnostics(sources);
  EXPECT_EQ(d.last_lifecycle_event.detail, "startup");
  auto path = write_runtime_diagnostics_file(d);
  paths::set_overrides(paths::Overrides{});
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(*path, dir.path() / "diagnostics" / "runtime-diagnostics.json");
  auto written = read_json_file(*path);
  ASSERT_TRUE(written);
  EXPECT_EQ((*written)["captured_at_ms"], 1'700'000'000'000u);
}

// A paste's services are made afresh for each dictation and dropped once it is pasted;
// the restore it scheduled goes on polling for the target's read on the scheduler, which
// it holds weakly: the scheduler is the application's and outlives them.
// The early watch as the keyboard hook's start-up registrations read it: the key-down of a
// press of the hotkey made before the registration and held still, while the watch runs.
TEST(ShortcutServiceDeps, TheKeyboardHookReadsTheEarlyWatch) {
  class Watch final : public platform::EarlyPresses {
   public:
    std::vector<platform::EarlyPress> given;
    bool ended = false;
    std::vector<platform::EarlyPress> presses() override { return given; }
    platform::EarlyTime since() const override { return {}; }
    bool watching() override { return !ended; }
    void stop() override { ended = true; }
  };
  using platform::Key;
  using platform::Modifiers;
  const platform::EarlyTime t0{};
  const Modifiers ctrl(Modifiers::CTRL_LEFT);
  const auto registered = t0 + std::chrono::milliseconds(1000);
  struct Case {
    const char* name;
    std::optional<platform::EarlyPress> press;
    bool ended;
    std::optional<uint32_t> down;
  };
  // Ctrl+Space down at `down_ms` (X time 777), let go at `up_ms` when given.
  auto press = [&](int down_ms, std::optional<int> up_ms = std::nullopt) {
    std::optional<platform::EarlyTime> up;
    if (up_ms) up = t0 + std::chrono::milliseconds(*up_ms);
    return platform::EarlyPress{Key::Space, ctrl, t0 + std::chrono::milliseconds(down_ms), 777, up, false};
  };
  const Case cases[] = {
      {"held from before", press(300), false, 777},
      {"let go", press(300, 500), false, std::nullopt},
      {"pressed after the registration", press(1200), false, std::nullopt},
      {"the watch has ended", press(300), true, std::nullopt},
      {"no watch", std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    framework::AppOptions options;
    options.use_default_main_context = false;
    auto app = *framework::AppBuilder(options).build(framework::AppManifest{"test", "Test"});
    if (c.press) {
      auto watch = std::make_shared<Watch>();
      watch->given = {*c.press};
      watch->ended = c.ended;
      app->manage<platform::EarlyPresses>(watch);
    }
    auto deps = shortcut_service_deps(app, nullptr, {}, {});
    ASSERT_TRUE(deps.held_from_before);
    EXPECT_EQ(deps.held_from_before(*platform::parse_hotkey("ctrl+space"), registered), c.down);
  }
}

TEST(InsertionServices, ShareTheApplicationsSchedulerWhichOutlivesThem) {
  auto built = framework::AppBuilder({.use_default_main_context = false}).build(framework::AppManifest{"t", "T"});
  ASSERT_TRUE(built);
  auto app = *built;
  std::weak_ptr<insertion::DelayScheduler> held;
  std::weak_ptr<insertion::ClipboardRestoreState> restores;
  {
    const insertion::InsertionServices services = insertion_services_from_app(app);
    held = services.scheduler;
    restores = services.restores;
  }
  EXPECT_FALSE(held.expired());
  EXPECT_FALSE(restores.expired());
  const insertion::InsertionServices next = insertion_services_from_app(app);
  EXPECT_EQ(next.scheduler, held.lock());
  EXPECT_EQ(next.restores, restores.lock());
}

}  // namespace
}  // namespace quillora::shell
