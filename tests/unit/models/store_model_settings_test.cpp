/*
 * Checks that StoreModelSettings carries a change through to the SettingsStore it shares with the
 * test, and that a callback returning false leaves the settings file alone.
 */
#include <gtest/gtest.h>

#include "models/store_model_settings.h"
#include "platform/fake/fake_credential_store.h"
#include "settings/machine_profile.h"
#include "test_support/temp_dir.h"

namespace quillora::models {
namespace {

TEST(StoreModelSettings, ChangesReachTheStoreAndUnchangedValuesWriteNothing) {
  test_support::TempDir dir;
  const auto file = dir.path() / "settings_store.json";
  auto store = std::make_shared<settings::SettingsStore>(file, std::make_shared<platform::FakeCredentialStore>());
  // The profile has to exist before the update below, whose callback dereferences it. "old" and
  // debug_mode are there to show that values the callback does not touch survive.
  ASSERT_TRUE(store->update_settings([](settings::AppSettings& s) {
    s.adaptive_machine_profile = settings::AdaptiveMachineProfile{};
    s.adaptive_machine_profile->recommended_model_id = "old";
    s.debug_mode = true;
  }));
  StoreModelSettings access(store);

  ASSERT_TRUE(access.update([](ModelSettings& m) {
    m.selected_model = "parakeet-tdt-0.6b-v3-multilingual";
    m.adaptive_machine_profile->active_runtime_model_id = "parakeet-tdt-0.6b-v3-multilingual";
    return true;
  }));
  const auto stored = store->get_settings();
  EXPECT_EQ(stored.selected_model, "parakeet-tdt-0.6b-v3-multilingual");
  EXPECT_EQ(stored.adaptive_machine_profile->active_runtime_model_id, "parakeet-tdt-0.6b-v3-multilingual");
  EXPECT_EQ(stored.adaptive_machine_profile->recommended_model_id, "old");
  EXPECT_TRUE(stored.debug_mode) << "other members stay as they were";
  EXPECT_EQ(access.read().selected_model, "parakeet-tdt-0.6b-v3-multilingual");

  // The file time also reveals a rewrite with identical content, which comparing values would
  // miss. The callback alters its argument before returning false, so the discarded change is
  // tested as well.
  const auto before = std::filesystem::last_write_time(file);
  ASSERT_TRUE(access.update([](ModelSettings& m) {
    m.selected_model = "ignored";
    return false;
  }));
  EXPECT_EQ(std::filesystem::last_write_time(file), before);
  EXPECT_EQ(store->get_settings().selected_model, "parakeet-tdt-0.6b-v3-multilingual");
}

}  // namespace
}  // namespace quillora::models
