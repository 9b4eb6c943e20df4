/*
 * Checks how a runtime diagnostics snapshot is put together from its sources, serialized and
 * written to disk. Fakes stand in for the subsystems the capture reads, and Sources bundles them
 * with a manual clock, a real observability object and a real Parakeet store. A typical test
 * changes a fake or reports an event, captures through Sources::all(), and checks the struct or
 * its JSON. The first two tests cover the pure classifiers whose results appear in the snapshot,
 * and the later ones cover the compact and indented forms, the reading of held JSON text and the
 * output file.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/files.h"
#include "core/json.h"
#include "core/member_table.h"
#include "core/paths.h"
#include "diagnostics/pipeline_profiler.h"
#include "diagnostics/telemetry.h"
#include "diagnostics/runtime_diagnostics.h"
#include "test_support/temp_dir.h"

namespace quillora::diagnostics {
namespace {

namespace fs = std::filesystem;
using State = TranscriptionLifecycleState;

TEST(InputLevel, Thresholds) {
  struct Case {
    float peak, ema;
    AudioInputLevelState level;
  };
  using L = AudioInputLevelState;
  // The average decides between silent, weak and healthy: 0.002 is silent, 0.003 already weak,
  // 0.0119 still weak and 0.012 healthy. A peak of zero or below gives unknown whatever the
  // average, as 0.5 in the first row shows, and so does a value that is not finite. A peak of 0.85
  // with a healthy average is not yet hot, and 0.86 over an average of 0.011 still reads as weak.
  const Case cases[] = {
      {0.0f, 0.5f, L::unknown},    {-0.1f, 0.02f, L::unknown}, {0.9f, 0.02f, L::hot},
      {0.5f, 0.002f, L::silent},   {0.5f, 0.003f, L::weak},    {0.5f, 0.0119f, L::weak},
      {0.5f, 0.012f, L::healthy},  {0.85f, 0.02f, L::healthy}, {0.86f, 0.011f, L::weak},
      {NAN, 0.02f, L::unknown},    {0.5f, INFINITY, L::unknown},
  };
  for (const auto& c : cases)
    EXPECT_EQ(classify_input_level(c.peak, c.ema), c.level) << "peak " << c.peak << " ema " << c.ema;
}

TEST(MicrophonePermission, Inference) {
  struct Case {
    std::optional<std::string> error;
    std::optional<bool> available;
    MicrophonePermissionState state;
  };
  using P = MicrophonePermissionState;
  // The error text is looked at first and without regard to case, so a denial wins even when a
  // device is available. Other errors, and an empty one, leave the decision to availability. A
  // missing device gives unknown and not denied, since it says nothing about permission.
  const Case cases[] = {
      {"ACCESS DENIED by the system", true, P::denied},
      {"Permission refused", std::nullopt, P::denied},
      {"stream broke", true, P::granted},
      {"", true, P::granted},
      {std::nullopt, false, P::unknown},
      {std::nullopt, std::nullopt, P::unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(infer_microphone_permission(c.error, c.available), c.state);
}

// --- fakes of the subsystems the capture reads ------------------------------------------

ParakeetSessionDiagnostics record(uint64_t session_id) {
  ParakeetSessionDiagnostics r;
  r.session_id = session_id;
  r.binding_id = "transcribe";
  return r;
}

// Returns whatever the test last stored in reading, so a test sets the coordinator's state by
// assigning to that member.
struct FakeCoordinator final : CoordinatorView {
  CoordinatorReading reading;
  CoordinatorReading read_current() const override { return reading; }
};

// selected_microphone starts empty, which sends the capture to the default device check. A test
// that wants the resolver to run has to set a name first.
struct FakeSettings final : SettingsView {
  DiagnosticsSettings settings{.selected_model = "parakeet-tdt-0.6b-v3",
                               .selected_language = "en",
                               .selected_microphone = std::nullopt,
                               .clamshell_microphone = std::nullopt,
                               .selected_output_device = "Speakers",
                               .paste_method = "CtrlV",
                               .clipboard_handling = "DontModify",
                               .adaptive_voice_profile_enabled = true,
                               .adaptive_machine_profile = OrderedJson{{"tier", "high"}}};
  DiagnosticsSettings read_settings() const override { return settings; }
};

struct FakeTranscription final : TranscriptionView {
  TranscriptionReading reading{"parakeet-tdt-0.6b-v3", "Parakeet V3", true};
  TranscriptionReading read_model_state() const override { return reading; }
};

// Starts as an idle recorder with an open stream and a healthy level. The resolver and the default
// device check have separate results and the resolver counts its calls, so a test can tell which
// of the two the capture used.
struct FakeRecording final : RecordingView {
  RecordingReading reading{.is_recording = false,
                           .is_paused = false,
                           .stream_open = true,
                           .recorder_present = true,
                           .last_audio_error = std::nullopt,
                           .device_resolution = "default-device",
                           .adaptive_silence_threshold_ms = 0,
                           .input_energy_ema = 0.02f,
                           .input_peak_energy = 0.5f};
  Status resolver = ok();
  bool default_device = true;
  int resolver_calls = 0;
  RecordingReading read_recording_state() const override { return reading; }
  Status resolve_configured_input_device() override {
    ++resolver_calls;
    // Leaves a visible mark on the state, so a capture that read the recording state after
    // resolving the device would report this text.
    reading.device_resolution = "changed-by-resolver";
    return resolver;
  }
  bool has_default_input_device() const override { return default_device; }
};

// The segment echoes the model and language it was asked for, which lets a test see the lookup
// arguments in the captured JSON. segment_sessions is adjustable because a count of zero changes
// what the capture keeps.
struct FakeVoiceProfile final : VoiceProfileView {
  uint64_t segment_sessions = 2;
  std::optional<OrderedJson> copy_profile() const override { return OrderedJson{{"sessions_count", 4}}; }
  std::optional<VoiceProfileSegmentCopy> lookup_segment(const std::string& model,
                                                        const std::string& language) const override {
    return VoiceProfileSegmentCopy{segment_sessions, OrderedJson{{"model", model}, {"language", language}}};
  }
};

struct FakeAppContext final : AppContextView {
  std::optional<OrderedJson> detect_current() const override { return OrderedJson{{"process_name", "editor"}}; }
  std::optional<OrderedJson> last_recorded() const override { return std::nullopt; }
};

struct FakeAppInfo final : AppInfoView {
  std::string app_version() const override { return "0.7.25"; }
};

// Holds the fakes as their concrete types so that a test can change them before capturing.
struct Sources {
  // Has to stay declared before store, because members are initialized in declaration order and
  // the store is built on this clock. It stands 500 ms after the time given to the observability
  // object, so the capture time can be told from the startup time.
  ManualClock clock{1'700'000'000'500};
  std::shared_ptr<RuntimeObservability> observability = std::make_shared<RuntimeObservability>(1'700'000'000'000);
  std::shared_ptr<ParakeetDiagnosticsStore> store = std::make_shared<ParakeetDiagnosticsStore>(clock);
  std::shared_ptr<FakeCoordinator> coordinator = std::make_shared<FakeCoordinator>();
  std::shared_ptr<FakeSettings> settings = std::make_shared<FakeSettings>();
  std::shared_ptr<FakeTranscription> transcription = std::make_shared<FakeTranscription>();
  std::shared_ptr<FakeRecording> recording = std::make_shared<FakeRecording>();
  std::shared_ptr<FakeVoiceProfile> voice = std::make_shared<FakeVoiceProfile>();

  DiagnosticsSources all() const {
    DiagnosticsSources s;
    s.observability = observability;
    s.parakeet_store = store;
    s.coordinator = coordinator;
    s.settings = settings;
    s.transcription = transcription;
    s.recording = recording;
    s.app_context = std::make_shared<FakeAppContext>();
    s.voice_profile = voice;
    s.app_info = std::make_shared<FakeAppInfo>();
    // A plain pointer into this object, unlike the shared sources above, so the Sources must
    // outlive any use of the returned value.
    s.clock = &clock;
    return s;
  }
};

TEST(RuntimeDiagnostics, NothingRegisteredGivesTheFallbacks) {
  ManualClock clock(1'234);
  DiagnosticsSources none;
  // The clock is the one source given, which makes the timestamp of the fallback event
  // predictable.
  none.clock = &clock;
  auto d = capture_runtime_diagnostics(none);
  auto j = to_json(d);
  ASSERT_EQ(j.size(), 39u);
  EXPECT_EQ(j["lifecycle_state"], "idle");
  // Compared as text so that the order of the keys is checked along with the values. The event is
  // made up by the capture itself, with the capture time as its timestamp.
  EXPECT_EQ(j["last_lifecycle_event"].dump(),
            R"j({"state":"idle","operation_id":null,"binding_id":null,"detail":"observability-uninitialized",)j"
            R"j("recoverable":true,"timestamp_ms":1234})j");
  EXPECT_EQ(j["recent_errors"], OrderedJson::array());
  EXPECT_EQ(j["operation_id"], nullptr);
  EXPECT_EQ(j["active_stage"], nullptr);
  EXPECT_EQ(j["partial_result"], false);
  EXPECT_EQ(j["parakeet_diagnostics"].dump(), R"j({"active_session":null,"recent_sessions":[]})j");
  EXPECT_EQ(j["microphone_permission_state"], "unknown");
  EXPECT_EQ(j["input_level_state"], "unknown");
  // Values that would have come from a missing source are written as null, and not as false, zero
  // or an empty string.
  for (const char* key : {"app_version", "selected_model", "model_loaded", "is_recording",
                          "selected_microphone_available", "input_energy_ema", "adaptive_machine_profile"})
    EXPECT_TRUE(j[key].is_null()) << key;
}

TEST(RuntimeDiagnostics, BeforeAnyDictation) {
  Sources src;
  auto j = to_json(capture_runtime_diagnostics(src.all()));
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // The order is part of the expectation: the keys are compared as a sequence, so a field that is
  // added or moved in the snapshot has to be added or moved here too.
  const std::vector<std::string> expected_keys = {
      "captured_at_ms", "app_version", "lifecycle_state", "last_lifecycle_event", "recent_errors",
      "selected_model", "loaded_model_id", "loaded_model_name", "model_loaded", "paste_method",
      "clipboard_handling", "selected_language", "selected_microphone", "selected_output_device",
      "is_recording", "is_paused", "microphone_stream_open", "microphone_backend_ready",
      "selected_microphone_available", "microphone_permission_state", "input_level_state",
      "input_energy_ema", "input_peak_energy", "adaptive_silence_threshold_ms", "operation_id",
      "active_stage", "last_audio_error", "partial_result", "device_resolution", "cancelled_at_stage",
      "current_app_context", "last_transcription_app_context", "adaptive_voice_profile_enabled",
      "adaptive_voice_profile", "active_voice_profile_segment", "active_voice_runtime_adjustment",
      "recent_pipeline_profiles", "parakeet_diagnostics", "adaptive_machine_profile"};
  EXPECT_EQ(keys, expected_keys);
  EXPECT_EQ(j["captured_at_ms"], 1'700'000'000'500u);
  EXPECT_EQ(j["app_version"], "0.7.25");
  EXPECT_EQ(j["last_lifecycle_event"]["detail"], "startup");
  EXPECT_EQ(j["operation_id"], nullptr);
  EXPECT_EQ(j["active_stage"], nullptr);
  EXPECT_EQ(j["adaptive_silence_threshold_ms"], nullptr);  // 0 means none
  EXPECT_EQ(j["active_voice_runtime_adjustment"], nullptr);
  EXPECT_EQ(j["input_level_state"], "healthy");
  // Written in the short form of the float, not as the longer digits of 0.02f widened to double.
  EXPECT_EQ(j["input_energy_ema"].dump(), "0.02");
  EXPECT_EQ(j["selected_microphone_available"], true);
  // Inferred from two readings: there is no audio error and the default device check succeeded.
  EXPECT_EQ(j["microphone_permission_state"], "granted");
  EXPECT_EQ(j["device_resolution"], "default-device");
  EXPECT_EQ(src.recording->resolver_calls, 0);  // no microphone configured: default-device check
  EXPECT_EQ(j["loaded_model_name"], "Parakeet V3");
  EXPECT_EQ(j["adaptive_voice_profile"].dump(), R"j({"sessions_count":4})j");
  // The fake echoes its arguments, so this shows that the lookup received the loaded model id and
  // the selected language.
  EXPECT_EQ(j["active_voice_profile_segment"].dump(), R"j({"model":"parakeet-tdt-0.6b-v3","language":"en"})j");
  EXPECT_EQ(j["current_app_context"].dump(), R"j({"process_name":"editor"})j");
  EXPECT_EQ(j["last_transcription_app_context"], nullptr);
  EXPECT_EQ(j["adaptive_machine_profile"].dump(), R"j({"tier":"high"})j");
}

TEST(RuntimeDiagnostics, ReadsTheRunningDictation) {
  Sources src;
  auto ctx = ObservabilityContext{nullptr, src.observability, src.coordinator, &src.clock};
  // In order: the operation id, the active stage, the stage at which a cancel happened and the
  // partial result flag. Each shows up under its own key below.
  src.coordinator->reading = {7, State::transcribing, State::recording, true};
  emit_lifecycle_state(ctx, State::transcribing, 7, "transcribe", "transcribing", true);
  // The caller passes no operation id, yet the recorded error carries 7. Reporting also moves the
  // lifecycle to error, so it has to come after the emit above for the state checks below to hold.
  report_runtime_error(ctx, "TRANSCRIPTION_FAILED", RuntimeErrorStage::transcription, "Transcription error: x",
                       std::nullopt, std::nullopt, std::nullopt);
  src.store->upsert_session(record(99));
  src.recording->reading.adaptive_silence_threshold_ms = 700;
  src.recording->reading.last_audio_error = "Microphone ACCESS DENIED";
  src.recording->reading.input_energy_ema = NAN;
  // Naming a microphone switches the availability check from the default device to the resolver,
  // whose failure then counts as not available. The fake's default device is still present, so the
  // false below can only come from the resolver.
  src.settings->settings.selected_microphone = "USB Mic";
  src.recording->resolver = fail("Selected microphone 'USB Mic' is no longer available");

  auto j = to_json(capture_runtime_diagnostics(src.all()));
  EXPECT_EQ(j["lifecycle_state"], "error");
  EXPECT_EQ(j["last_lifecycle_event"]["detail"], "TRANSCRIPTION_FAILED");
  EXPECT_EQ(j["recent_errors"].size(), 1u);
  EXPECT_EQ(j["recent_errors"][0]["operation_id"], 7);
  EXPECT_EQ(j["operation_id"], 7);
  // The active stage comes from the coordinator's reading and is independent of the lifecycle
  // state, which already says error.
  EXPECT_EQ(j["active_stage"], "transcribing");
  EXPECT_EQ(j["cancelled_at_stage"], "recording");
  EXPECT_EQ(j["partial_result"], true);
  EXPECT_EQ(j["adaptive_silence_threshold_ms"], 700);
  EXPECT_EQ(j["selected_microphone_available"], false);
  // The message mixes upper and lower case, and the denial is still recognized.
  EXPECT_EQ(j["microphone_permission_state"], "denied");
  EXPECT_EQ(j["input_energy_ema"], nullptr);
  EXPECT_EQ(j["device_resolution"], "default-device");  // read before the resolver ran
  EXPECT_EQ(src.recording->resolver_calls, 1);
  EXPECT_EQ(j["parakeet_diagnostics"]["active_session"]["session_id"], 99);
}

TEST(RuntimeDiagnostics, VoiceProfileRules) {
  struct Case {
    const char* name;
    bool enabled;
    bool model_loaded_id;
    uint64_t segment_sessions;
    bool profile, segment;
  };
  // The setting gates both values. The segment also needs a loaded model id and at least one
  // session, while the profile needs neither. Each of the first three rows breaks one condition
  // and the last breaks none.
  const Case cases[] = {
      {"setting off", false, true, 2, false, false},
      {"segment without sessions", true, true, 0, true, false},
      {"no loaded model", true, false, 2, true, false},
      {"all there", true, true, 2, true, true},
  };
  for (const auto& c : cases) {
    Sources src;
    src.settings->settings.adaptive_voice_profile_enabled = c.enabled;
    // Clears just the id. The model name, the loaded flag and the model selected in the settings
    // remain, so none of these can replace the id in the segment lookup.
    if (!c.model_loaded_id) src.transcription->reading.current_model_id.reset();
    src.voice->segment_sessions = c.segment_sessions;
    auto d = capture_runtime_diagnostics(src.all());
    EXPECT_EQ(d.adaptive_voice_profile.has_value(), c.profile) << c.name;
    EXPECT_EQ(d.active_voice_profile_segment.has_value(), c.segment) << c.name;
    EXPECT_EQ(d.adaptive_voice_profile_enabled, c.enabled) << c.name;
  }
}

TEST(RuntimeDiagnostics, AnEmptyAudioErrorCountsAsNone) {
  Sources src;
  // An empty string is present as an optional but carries no message, so the capture turns it into
  // no error at all.
  src.recording->reading.last_audio_error = "";
  src.recording->default_device = false;
  auto d = capture_runtime_diagnostics(src.all());
  EXPECT_EQ(d.last_audio_error, std::nullopt);
  // With no error text and no default device there is nothing to infer from, hence unknown.
  EXPECT_EQ(d.microphone_permission_state, MicrophonePermissionState::unknown);
  EXPECT_EQ(d.selected_microphone_available, false);
}

TEST(RuntimeDiagnostics, BothFormsParseToTheSameValue) {
  Sources src;
  auto ctx = ObservabilityContext{nullptr, src.observability, src.coordinator, &src.clock};
  // The message has a tab, quotes and letters outside ASCII, so both writers must escape and
  // encode it in a way that parses back to the same text.
  report_runtime_error(ctx, "VAD_FAILED", RuntimeErrorStage::vad, "tab\there \"quoted\" ünï", 3, "Mic",
                       std::nullopt);
  // Together with the finalized session below, this fills the nested lists, so the indented form
  // is checked on arrays that hold objects.
  PipelineProfiler profiler("transcribe", "chunked", std::nullopt, std::nullopt, src.clock.steady_now(), src.clock);
  profiler.mark("paste_execute", "ok");
  profiler.finish(ctx);
  src.store->upsert_session(record(5));
  src.store->finalize_session(5, {.empty_chunks = 1}, 12345);
  src.recording->reading.input_peak_energy = INFINITY;

  auto d = capture_runtime_diagnostics(src.all());
  auto compact = serialize_runtime_diagnostics(d);
  auto pretty = runtime_diagnostics_to_pretty_json(d);
  ASSERT_TRUE(compact && pretty);
  EXPECT_EQ(compact->find('\n'), std::string::npos);
  // A plain text search, which also looks inside string values. It works only while no message or
  // name in this test contains a colon followed by a space.
  EXPECT_EQ(compact->find(": "), std::string::npos);
  EXPECT_TRUE(pretty->starts_with("{\n  \"captured_at_ms\": "));
  EXPECT_NE(pretty->back(), '\n');
  EXPECT_NE(pretty->find("\"recent_sessions\": [\n"), std::string::npos);
  EXPECT_NE(pretty->find("\"steps\": [\n"), std::string::npos);
  EXPECT_NE(pretty->find("\"input_peak_energy\": null"), std::string::npos);
  // The two texts differ in white space, so they are compared as parsed values.
  EXPECT_EQ(Json::parse(*compact), Json::parse(*pretty));
}

// A member kept as written JSON reads its text back through the depth-bounded parse:
// members keep their order, and text that is no value or nests past the bound keeps none.
TEST(RuntimeDiagnostics, AHeldMemberReadsItsTextWithinTheDepthBound) {
  // Finds the member through the table by its key, so the test runs the same from_text function
  // that the table holds for that field. The pointer stays null if the key is renamed, and the
  // assertion below then stops the test.
  const Member* held = nullptr;
  for (const Member& m : members_of<RuntimeDiagnostics>().members()) {
    if (m.key == "adaptive_voice_profile") held = &m;
  }
  ASSERT_TRUE(held && held->from_text);
  // Builds balanced empty arrays, for example nested(2) gives [[]]. The text is valid JSON at any
  // positive depth, so a refusal can only be due to the bound.
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> kept;  // the held value written back, none when nothing is kept
  };
  const Case cases[] = {
      {"members in their written order", R"({"z":1,"a":[2]})", R"({"z":1,"a":[2]})"},
      {"null", "null", std::nullopt},
      {"no value", "{\"z\":", std::nullopt},
      {"at the depth bound", nested(kMaxJsonDepth), nested(kMaxJsonDepth)},
      {"past the depth bound", nested(kMaxJsonDepth + 1), std::nullopt},
  };
  for (const auto& c : cases) {
    RuntimeDiagnostics d;
    // Starts with a value in place, so the rows that keep nothing also prove that a failed or null
    // read clears what was there before.
    d.adaptive_voice_profile = OrderedJson::object();
    // Takes the address of the whole record, and the table entry finds its own field inside it.
    // The record must therefore be of the type the table was made for.
    held->from_text(&d, c.text);
    ASSERT_EQ(d.adaptive_voice_profile.has_value(), c.kept.has_value()) << c.name;
    if (c.kept) {
      // Comparing the written text shows that z stays ahead of a, which a container that sorts its
      // keys would reverse.
      EXPECT_EQ(d.adaptive_voice_profile->dump(), *c.kept) << c.name;
    }
  }
}

TEST(RuntimeDiagnostics, EmptyArraysInTheIndentedForm) {
  // No clock is set here, so the capture has to work without one.
  DiagnosticsSources none;
  auto pretty = runtime_diagnostics_to_pretty_json(capture_runtime_diagnostics(none));
  ASSERT_TRUE(pretty);
  // An empty list stays on one line as [], even though a filled one opens with a line break.
  EXPECT_NE(pretty->find("\n  \"recent_errors\": [],\n"), std::string::npos);
}

TEST(RuntimeDiagnostics, WritesTheFileAtomically) {
  test_support::TempDir dir;
  Sources src;
  auto d = capture_runtime_diagnostics(src.all());
  // Takes the base directory and returns the full path of the file, placed in a diagnostics folder
  // below it.
  auto path = write_runtime_diagnostics_file(d, dir.path());
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(*path, dir.path() / "diagnostics" / "runtime-diagnostics.json");
  auto text = read_file(*path);
  ASSERT_TRUE(text);
  // The file holds exactly the indented form, with no newline added at the end.
  EXPECT_EQ(*text, *runtime_diagnostics_to_pretty_json(d));
  struct stat st {};
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  // The mask drops the file type bits from st_mode. What remains must be read and write for the
  // owner and nothing for group or others, since the snapshot contains device names and the
  // current application.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace quillora::diagnostics
