/*
 * Checks the loader that moves API keys from the settings record into the credential store and
 * then makes sure the record has a current machine profile. Keys come first; the hardware is
 * probed only when the profile is missing or was made by another application version, and the
 * result is then saved. Detection is passed in as a callable, so the tests can count the probes in
 * detections_, answer with the fixed probe_, or change the settings in the middle of one. Outcomes
 * are read from the file, the credential store and the log.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "platform/fake/fake_machine_sources.h"
#include "settings/load_passes.h"
#include "settings/machine_scoring.h"
#include "settings/secure_settings_loader.h"
#include "settings/secure_store.h"
#include "stored_settings_fixture.h"

namespace quillora::settings {

namespace fs = std::filesystem;
namespace {

using platform::CredentialError;
using platform::FakeCredentialStore;
using settings_testing::stored_record;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Ends up as app_version in the saved profile; a run with a different version treats that profile
// as out of date.
constexpr const char* kVersion = "1.2.3";

class SecureSettingsLoaderTest : public settings_testing::StoredSettingsTest {
 protected:
  // The loader's work is done when the call returns, so a test can look at the file, the
  // credentials and detections_ straight afterwards. Only start_secure_settings_loader uses a
  // thread of its own.
  void run_loader() {
    auto s = store();
    install_load_time_passes(*s, credentials_, kVersion);
    load_secure_settings_in_background(*s, kVersion, [this] {
      ++detections_;
      return probe_;
    });
  }
  // The level is matched exactly, so asking for info does not bring in warnings. The order of
  // logging is kept.
  std::vector<std::string> persistence(log::Level level) {
    std::vector<std::string> out;
    for (const auto& r : records()) {
      if (r.level == level && r.target == kPersistenceLogTarget) out.push_back(r.message);
    }
    return out;
  }
  // A mid-range machine with fixed values, which the first test expects to be rated "medium".
  static MachineProbe laptop() {
    MachineProbe p;
    p.cpu_brand = "Intel(R) Core(TM) i7-1165G7";
    p.logical_processors = 8;
    // 16 × 2^30 bytes is 16 GiB. The ull suffix matters, as the result does not fit in a 32-bit
    // int.
    p.total_memory_bytes = 16ull << 30;
    p.gpu = GpuProbe{true, GpuKind::Integrated, "Intel Iris Xe"};
    p.on_battery = false;
    p.power_mode = PowerMode::Normal;
    // A fixed time instead of the clock, so that runtime_power_snapshot_at can be compared
    // exactly.
    p.probed_at_ms = 1'765'000'000'000;
    return p;
  }

  MachineProbe probe_ = laptop();
  // GoogleTest builds a new fixture object for each test, so the count starts at 0 there, but it
  // adds up over several runs within one test.
  int detections_ = 0;
};

// Three runs on one file: without a profile, with a current one, and under another application
// version. The probe count goes 1, 1, 2.
TEST_F(SecureSettingsLoaderTest, MissingProfileIsDetectedAndSaved) {
  write_stored(stored_record({{"debug_mode", true}}));
  run_loader();
  EXPECT_EQ(detections_, 1);
  // A snapshot of the file after the first run; the later stages have to call stored() again to
  // see new contents.
  const Json saved = stored();
  EXPECT_EQ(saved["adaptive_profile_applied"], true);
  const Json& profile = saved["adaptive_machine_profile"];
  EXPECT_EQ(profile["profile_schema_version"], 4);
  EXPECT_EQ(profile["app_version"], kVersion);
  EXPECT_EQ(profile["backend_version"], "parakeet-v3");
  EXPECT_EQ(profile["recommended_model_id"], "parakeet-tdt-0.6b-v3-multilingual");
  EXPECT_EQ(profile["secondary_model_id"], nullptr);
  EXPECT_EQ(profile["active_runtime_model_id"], nullptr);
  EXPECT_EQ(profile["runtime_power_snapshot_at"], 1'765'000'000'000);
  EXPECT_EQ(profile["machine_tier"], "medium");
  // This was set before the run and has nothing to do with the profile, so it shows that the save
  // keeps the other settings.
  EXPECT_EQ(saved["debug_mode"], true);
  EXPECT_THAT(persistence(log::Level::info), ElementsAre("Adaptive machine profile refreshed in background"));

  // A current profile: nothing detected, nothing saved.
  const std::string text = file_text();
  clear_logs();
  run_loader();
  EXPECT_EQ(detections_, 1);
  EXPECT_EQ(file_text(), text);
  EXPECT_THAT(persistence(log::Level::info), IsEmpty());

  // Another application version: detected again.
  auto s = store();
  // Called directly because run_loader always passes kVersion. The saved profile says 1.2.3, which
  // no longer matches 1.3.0.
  load_secure_settings_in_background(*s, "1.3.0", [this] {
    ++detections_;
    return probe_;
  });
  EXPECT_EQ(detections_, 2);
  EXPECT_EQ(stored()["adaptive_machine_profile"]["app_version"], "1.3.0");
}

// The update is made from inside the detector, after the loader has started and before it saves.
// If the loader wrote back a copy of the settings read before the probe, the new selected_model
// would be lost. It also means that the store has to accept updates while detection runs.
TEST_F(SecureSettingsLoaderTest, ChangesWrittenWhileDetectingAreKept) {
  write_stored(stored_record());
  auto s = store();
  load_secure_settings_in_background(*s, kVersion, [&] {
    // Another thread changes the settings while the hardware is probed.
    EXPECT_TRUE(s->update_settings([](AppSettings& x) { x.selected_model = "parakeet-tdt-0.6b-v3-multilingual"; }));
    return probe_;
  });
  EXPECT_EQ(stored()["selected_model"], "parakeet-tdt-0.6b-v3-multilingual");
  EXPECT_EQ(stored()["adaptive_machine_profile"]["profile_schema_version"], 4);
}

// The loader asks for a hold twice: before it moves the keys and before it saves the profile. With
// one hold granted, the key is moved and the hardware probed, but the second request is refused
// and the profile is not saved.
TEST_F(SecureSettingsLoaderTest, AProgramThatIsEndingStopsTheRunBeforeItTouchesTheRecord) {
  // Granted holds before the program ends, then none: each row is where the end comes.
  struct Case {
    int granted;
    int detections;
    bool key_moved;
    bool profile_saved;
  };
  for (const Case c : {Case{0, 0, false, false}, Case{1, 1, true, false}, Case{2, 1, true, true}}) {
    SCOPED_TRACE(c.granted);
    // The rows share one file and one credential store, so each puts the key back in the record
    // and deletes the entry that an earlier row may have moved.
    write_stored(stored_record({{"cloud_transcription_api_keys", {{"groq", "gsk-stored"}}}}));
    (void)credentials_->delete_secret(kCredentialService, "settings.cloud_transcription_api_key.groq");
    detections_ = 0;
    // Counts the requests for a hold. With granted at 1, the first request compares 0 < 1 and gets
    // a pointer, the second compares 1 < 1 and gets null, which ends the run. The int pointed to
    // has no meaning; only null or not null counts.
    int asked = 0;
    auto s = store();
    load_secure_settings_in_background(
        *s, kVersion,
        [this] {
          ++detections_;
          return probe_;
        },
        [&]() -> std::shared_ptr<void> { return asked++ < c.granted ? std::make_shared<int>(0) : nullptr; });
    EXPECT_EQ(detections_, c.detections);
    EXPECT_EQ(credentials_->peek(kCredentialService, "settings.cloud_transcription_api_key.groq").has_value(),
              c.key_moved);
    // An absent member and a null one both count as no saved profile.
    EXPECT_EQ(stored().contains("adaptive_machine_profile") && !stored()["adaptive_machine_profile"].is_null(),
              c.profile_saved);
  }
}

// Moving a key does not by itself save the settings: " gsk-stored " reaches the credential store
// without its spaces, while the file text stays as it was.
TEST_F(SecureSettingsLoaderTest, StoredKeyWithoutCredentialEntryIsMovedTrimmed) {
  AppSettings settled = build_default_settings();
  settled.adaptive_profile_applied = true;
  // Built from the same version that run_loader passes, so the loader finds it current, does not
  // probe and has no reason to save.
  settled.adaptive_machine_profile = build_machine_profile(probe_, kVersion);
  Json record = *settings_to_json_value(settled);
  record["cloud_transcription_api_keys"]["groq"] = " gsk-stored ";
  // This value is not taken for a key: no credential entry may appear for it below.
  record["post_process_api_keys"]["quillora-cloud"] = "__configured__";
  write_stored(record);
  const std::string text = file_text();

  run_loader();
  EXPECT_EQ(credentials_->peek(kCredentialService, "settings.cloud_transcription_api_key.groq"), "gsk-stored");
  EXPECT_FALSE(credentials_->peek(kCredentialService, "settings.post_process_api_key.quillora-cloud"));
  // The profile was current: the store itself is not saved.
  EXPECT_EQ(file_text(), text);
  EXPECT_EQ(detections_, 0);
  EXPECT_THAT(all_logs(), Not(HasSubstr("gsk-stored")));
}

// With reads and writes both failing, each problem is a warning and the run goes on to the next
// provider and to the profile save. No key may be lost or show up in the log.
TEST_F(SecureSettingsLoaderTest, CredentialFailuresAreLoggedWithoutTheKeys) {
  write_stored(stored_record({{"post_process_api_keys", {{"quillora-cloud", "sk-stored"}}}}));
  // This key is held by the credential store alone, so a failed read must not lead to its being
  // cleared or overwritten.
  credentials_->put(kCredentialService, "settings.cloud_transcription_api_key.groq", "gsk-held");
  credentials_->fail(FakeCredentialStore::Operation::read, CredentialError::no_storage_access("locked"));
  credentials_->fail(FakeCredentialStore::Operation::write, CredentialError::platform_failure("denied"));
  auto s = store();
  load_secure_settings_in_background(*s, kVersion, [this] { return probe_; });

  // The order follows the run. The quillora-cloud read fails, and moving its stored key then fails
  // on the write; groq has no key in the record to move, so only its read is reported. The last
  // line gives the length 9, the number of characters in "sk-stored", in place of the key.
  EXPECT_THAT(persistence(log::Level::warn),
              ElementsAre("Failed to load secure post-process API key for provider 'quillora-cloud': Failed to read "
                          "secure value 'settings.post_process_api_key.quillora-cloud': Couldn't access platform "
                          "secure storage: locked",
                          "Failed to migrate legacy secret into secure store: Failed to write secure value "
                          "'settings.post_process_api_key.quillora-cloud': Platform secure storage failure: denied",
                          "Failed to load secure cloud transcription API key for provider 'groq': Failed to read "
                          "secure value 'settings.cloud_transcription_api_key.groq': Couldn't access platform secure "
                          "storage: locked",
                          // The profile save cannot confirm the key either: it stays in the file.
                          HasSubstr("[settings] The API key of provider 'quillora-cloud' (length 9) stays in the "
                                    "settings file")));
  EXPECT_EQ(credentials_->peek(kCredentialService, "settings.cloud_transcription_api_key.groq"), "gsk-held");
  EXPECT_EQ(stored()["post_process_api_keys"]["quillora-cloud"], "sk-stored");
  EXPECT_THAT(all_logs(), Not(HasSubstr("sk-stored")));
  EXPECT_THAT(all_logs(), Not(HasSubstr("gsk-held")));
}

TEST_F(SecureSettingsLoaderTest, StartsOnItsOwnThreadWithTheMachineSources) {
  auto sources = std::make_shared<platform::FakeMachineSources>();
  // These values differ from laptop() throughout, so a profile with 32 cores and 64 GB can only
  // come from the sources handed to the loader.
  sources->brands = {"AMD Ryzen 9 7950X 16-Core Processor"};
  sources->logical = 32;
  sources->memory = 64ull << 30;
  sources->video = std::vector<platform::VideoControllerRow>{{"NVIDIA GeForce RTX 4090", "NVIDIA", std::nullopt}};
  auto future = start_secure_settings_loader(store(), sources, kVersion);
  // An ASSERT, because going on after a timeout would read the file while the loader's thread
  // might still be writing it.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const Json profile = stored()["adaptive_machine_profile"];
  EXPECT_EQ(profile["machine_tier"], "high");
  EXPECT_EQ(profile["gpu_kind"], "dedicated");
  EXPECT_EQ(profile["logical_cores"], 32);
  EXPECT_EQ(profile["total_memory_gb"], 64);
}

// A store that cannot be opened ends the run before any probing, with one error in the log and no
// exception reaching the caller.
TEST_F(SecureSettingsLoaderTest, StoreThatCannotBeOpenedIsLogged) {
  fs::create_directories(file_);  // a folder where the file should be
  auto s = store();
  load_secure_settings_in_background(*s, kVersion, [this] {
    ++detections_;
    return probe_;
  });
  EXPECT_EQ(detections_, 0);
  // Must be an ASSERT, as the next line takes element 0.
  ASSERT_EQ(persistence(log::Level::error).size(), 1u);
  EXPECT_THAT(persistence(log::Level::error)[0], HasSubstr("[settings] Failed to initialize settings store: "));
}

}  // namespace
}  // namespace quillora::settings
