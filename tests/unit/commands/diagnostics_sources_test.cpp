/*
 * Checks that diagnostics_sources takes its parts from an application's managed state and that a
 * capture reads the settings through them. The stubs stand in for the two views and are compared
 * by pointer.
 */
#include "commands/diagnostics_sources.h"

#include <gtest/gtest.h>

#include "framework/app.h"

namespace quillora::commands {
namespace {

using namespace diagnostics;

struct StubCoordinator final : CoordinatorView {
  CoordinatorReading read_current() const override { return {}; }
};

struct StubSettings final : SettingsView {
  DiagnosticsSettings read_settings() const override {
    DiagnosticsSettings s;
    s.selected_model = "parakeet-tdt-0.6b-v3";
    return s;
  }
};

TEST(DiagnosticsSources, ComeFromTheApplicationsState) {
  auto built = framework::AppBuilder({.use_default_main_context = false}).build(framework::AppManifest{"t", "T"});
  ASSERT_TRUE(built);
  auto app = *built;
  auto observability = std::make_shared<RuntimeObservability>(1'700'000'000'000);
  auto coordinator = std::make_shared<StubCoordinator>();
  auto settings = std::make_shared<StubSettings>();
  app->manage(observability);
  // The explicit type files the stub under its interface; a deduced one would be the stub's own
  // type.
  app->manage<CoordinatorView>(coordinator);
  app->manage<SettingsView>(settings);
  auto sources = diagnostics_sources(*app);
  EXPECT_EQ(sources.observability, observability);
  EXPECT_EQ(sources.coordinator.get(), coordinator.get());
  EXPECT_EQ(sources.settings.get(), settings.get());
  // Nothing of these kinds was managed, so the pointers are null and is_recording below is unknown
  // rather than false.
  EXPECT_EQ(sources.recording, nullptr);
  EXPECT_EQ(sources.parakeet_store, nullptr);
  auto d = capture_runtime_diagnostics(sources);
  EXPECT_EQ(d.selected_model, "parakeet-tdt-0.6b-v3");
  EXPECT_EQ(d.is_recording, std::nullopt);
}

}  // namespace
}  // namespace quillora::commands
