/*
 * Checks the start-up warm-up from its parts up to its shared state. A pure decision takes a
 * snapshot of the settings, a microphone preflight and a model reading, and yields the status that
 * tells whether dictation can begin. The preflight is run against a fake microphone first and then
 * against the recording manager, to show which of its ways each setting takes. The status is then
 * written as JSON and held against its described type. The last test runs one refresh inside
 * another, where only the newest may be stored and emitted.
 */
#include <thread>

#include <gtest/gtest.h>

#include "commands/command_types.h"
#include "shell/startup_warmup.h"
#include "test_support/audio_manager_rig.h"
#include "test_support/type_conformance.h"

namespace quillora::shell {
namespace {

using P = StartupWarmupPhase;
using R = StartupWarmupReason;

// Each row gives one combination of settings, microphone and model with the full status expected
// from it. The inputs are plain values, so the order in which the decision weighs them shows only
// through the rows where several conditions hold at once.
TEST(StartupWarmup, DecisionTables) {
  // Rows are filled by position: inputs first, then the expected status in the order the loop
  // compares it. Several neighbouring fields are bools, so a swapped pair would still compile.
  struct Case {
    const char* name;
    bool use_cloud, always_on;
    MicrophonePreflight mic;
    WarmupModelReading model;
    P phase;
    R reason;
    bool can_record, checked, mic_ready, model_ready;
    std::optional<std::string> blocking;
    std::string detail;
  };
  // What the model managers tell; the two reasons a model cannot be used are none unless set.
  const WarmupModelReading unknown{false, "", false, false, std::nullopt, std::nullopt};
  // This reading and the two after it differ only in their last two flags: not on disk, on disk
  // but not loaded, and loaded. On demand with a ready microphone, the first gives idle and the
  // other two give ready.
  const WarmupModelReading absent{true, "Parakeet", false, false, std::nullopt, std::nullopt};
  const WarmupModelReading on_disk{true, "Parakeet", true, false, std::nullopt, std::nullopt};
  const WarmupModelReading loaded{true, "Parakeet", true, true, std::nullopt, std::nullopt};
  // Shares its leading false with the unknown reading, and only the text tells them apart. With
  // the text the status is idle and MODEL_NOT_DOWNLOADED; without it, failed with "Model not
  // found: m1".
  const WarmupModelReading missing{false, "", false, false, "No speech model is installed. Put it in /m.", std::nullopt};
  // A folder put in place whose files cannot be used: told as such, whatever else holds.
  const std::string too_large = "vocab.txt is larger than the 4 MiB it may have (5 MiB)";
  // Starts from the reading that already carries the "no model installed" text, so its row proves
  // that the unusable reason outranks that text: MODEL_UNUSABLE is expected, not
  // MODEL_NOT_DOWNLOADED.
  WarmupModelReading unusable_none = missing;
  unusable_none.unusable_model = "encoder-model.int8.onnx is not a regular file";
  WarmupModelReading unusable_absent = absent;
  unusable_absent.unusable_model = unusable_none.unusable_model;
  // Without the added reason this reading gives ready on demand, as the "will load on first use"
  // row shows. With it the status must be failed, though the model counts as installed.
  WarmupModelReading unusable_on_disk = on_disk;
  unusable_on_disk.unusable_model = too_large;
  // The values are whether there is an audio manager, whether the microphone is ready, and the
  // error text.
  const MicrophonePreflight ok_mic{true, true, std::nullopt};
  // Carries an error text, yet its rows expect preparing and not failed: a manager that is not
  // there is treated as still starting. With the cloud the microphone is named as the thing
  // awaited, with a local model on disk the model is.
  const MicrophonePreflight no_manager{false, false, "Audio manager unavailable"};
  const MicrophonePreflight broken{true, false, "No input device found"};
  // Not ready and without a text. With always-on this means a stream still to be opened, so the
  // status is preparing; with the cloud on demand it is a failure that needs the stock text
  // "Microphone preflight failed".
  const MicrophonePreflight silent{true, false, std::nullopt};
  // In the rows stopped by the model every preflight is ready, yet the two microphone flags follow
  // the always-on setting: checked but not ready when it is on, ready but not checked when it is
  // off. A microphone failure also reports model_ready as false, even for the cloud or a loaded
  // model.
  const std::vector<Case> cases = {
      {"cloud ready", true, false, ok_mic, unknown, P::ready, R::ready, true, true, true, true, std::nullopt,
       "Quillora Cloud will transcribe on first use."},
      {"cloud without audio manager", true, false, no_manager, unknown, P::preparing, R::preparing_microphone, false,
       false, false, true, "PREPARING_MICROPHONE", "Initializing microphone for Quillora Cloud"},
      {"cloud microphone error", true, false, broken, unknown, P::failed, R::microphone_error, false, true, false,
       false, "MICROPHONE_ERROR", "No input device found"},
      {"cloud error without text", true, false, silent, unknown, P::failed, R::microphone_error, false, true, false,
       false, "MICROPHONE_ERROR", "Microphone preflight failed"},
      {"unknown model, always on", false, true, ok_mic, unknown, P::failed, R::model_error, false, true, false, false,
       "MODEL_NOT_FOUND", "Model not found: m1"},
      {"unknown model, on demand", false, false, ok_mic, unknown, P::failed, R::model_error, false, false, true,
       false, "MODEL_NOT_FOUND", "Model not found: m1"},
      {"no model and no cloud", false, false, ok_mic, missing, P::idle, R::model_not_downloaded, false, false, true,
       false, "MODEL_NOT_DOWNLOADED", "No speech model is installed. Put it in /m."},
      {"not downloaded", false, false, ok_mic, absent, P::idle, R::model_not_downloaded, false, false, true, false,
       "MODEL_NOT_DOWNLOADED", "Model 'Parakeet' is not downloaded."},
      {"loaded and mic ready", false, false, ok_mic, loaded, P::ready, R::ready, true, true, true, true, std::nullopt,
       "Parakeet is loaded."},
      {"loaded, always-on stream closed", false, true, silent, loaded, P::preparing, R::preparing_microphone, false,
       true, false, true, "PREPARING_MICROPHONE", "Initializing microphone for Parakeet"},
      {"unloaded, always on, mic ready", false, true, ok_mic, on_disk, P::preparing, R::preparing_model, false, true,
       true, false, "PREPARING_MODEL", "Loading Parakeet"},
      {"unloaded, always on, stream closed", false, true, silent, on_disk, P::preparing, R::preparing_microphone,
       false, true, false, false, "PREPARING_MICROPHONE", "Initializing microphone for Parakeet"},
      {"unloaded, on demand, mic ready", false, false, ok_mic, on_disk, P::ready, R::ready, true, true, true, false,
       std::nullopt, "Parakeet will load on first use."},
      {"on demand, no device", false, false, broken, on_disk, P::failed, R::microphone_error, false, true, false,
       false, "MICROPHONE_ERROR", "No input device found"},
      {"loaded, on demand, no device", false, false, broken, loaded, P::failed, R::microphone_error, false, true,
       false, false, "MICROPHONE_ERROR", "No input device found"},
      {"on demand, no audio manager", false, false, no_manager, on_disk, P::preparing, R::preparing_model, false, true,
       false, false, "PREPARING_MODEL", "Loading Parakeet"},
      {"no model selected, its folder holds a FIFO", false, false, ok_mic, unusable_none, P::failed, R::model_error,
       false, false, true, false, "MODEL_UNUSABLE", "encoder-model.int8.onnx is not a regular file"},
      {"selected, not counted as installed, a FIFO", false, true, ok_mic, unusable_absent, P::failed, R::model_error,
       false, true, false, false, "MODEL_UNUSABLE", "encoder-model.int8.onnx is not a regular file"},
      {"installed, vocabulary over its ceiling", false, false, ok_mic, unusable_on_disk, P::failed, R::model_error,
       false, false, true, false, "MODEL_UNUSABLE", too_large},
      {"cloud, whatever the local folder", true, false, ok_mic, unusable_on_disk, P::ready, R::ready, true, true, true,
       true, std::nullopt, "Quillora Cloud will transcribe on first use."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // "m1" is the selected model's id, which comes back in "Model not found: m1". The two empty
    // values are the microphone choices; the decision rows leave them unset because the preflight
    // result is handed in ready-made.
    StartupWarmupSnapshot snapshot{"m1", std::nullopt, std::nullopt, c.use_cloud, c.always_on};
    auto status = decide_startup_warmup(snapshot, c.mic, c.model);
    EXPECT_EQ(status.phase, c.phase);
    EXPECT_EQ(status.reason, c.reason);
    EXPECT_EQ(status.can_record, c.can_record);
    EXPECT_EQ(status.microphone_checked, c.checked);
    EXPECT_EQ(status.microphone_ready, c.mic_ready);
    EXPECT_EQ(status.model_ready, c.model_ready);
    EXPECT_EQ(status.blocking_reason, c.blocking);
    EXPECT_EQ(status.detail, c.detail);
    // The decision reads no clock and leaves the time at zero. The time is stamped when a refresh
    // stores the status, as the last test in this group shows with 5000.
    EXPECT_EQ(status.updated_at_ms, 0u);
  }
}

// Stands in for the recording manager: the test sets what the device layer would answer, and the
// counters show which way the preflight took. It starts with a device present and no stream open.
class FakeMicrophone final : public StartupMicrophone {
 public:
  bool open = false, device = true;
  // When set, resolving a chosen microphone fails with this text, which must reach the preflight's
  // error unchanged.
  std::optional<std::string> resolve_error;
  int noted = 0, resolved = 0;
  bool is_open() const override { return open; }
  bool has_default_input_device() const override { return device; }
  void note_default_device() override { ++noted; }
  Status resolve_input_device() override {
    ++resolved;
    if (resolve_error) return fail(*resolve_error);
    return ok();
  }
};

// The same fake is kept throughout, so its state and counters carry over from step to step. The
// later steps depend on this: a device switched off early stays off and must not matter to the
// other ways.
TEST(StartupWarmup, MicrophonePreflightNeverOpensAndPicksItsWay) {
  FakeMicrophone mic;
  StartupWarmupSnapshot on_demand{"m", std::nullopt, std::nullopt, false, false};
  // A null microphone is an accepted input and means that there is no audio manager.
  EXPECT_EQ(preflight_microphone(on_demand, nullptr).error, "Audio manager unavailable");

  auto plain = preflight_microphone(on_demand, &mic);
  EXPECT_TRUE(plain.ready);
  // With no microphone chosen and always-on off, the preflight asks for the default device and
  // notes that this way was taken.
  EXPECT_EQ(mic.noted, 1);
  mic.device = false;
  EXPECT_EQ(preflight_microphone(on_demand, &mic).error, "No input device found");

  StartupWarmupSnapshot chosen = on_demand;
  // A clamshell choice alone is enough to leave the default-device way. The fake still has no
  // default device, so getting the resolver's text instead of "No input device found" proves which
  // way was taken.
  chosen.clamshell_microphone = "USB";
  mic.resolve_error = "Selected microphone not found";
  auto refused = preflight_microphone(chosen, &mic);
  EXPECT_FALSE(refused.ready);
  EXPECT_EQ(refused.error, "Selected microphone not found");
  // One call in all: the two default-device preflights before this one must not have resolved
  // anything.
  EXPECT_EQ(mic.resolved, 1);

  StartupWarmupSnapshot always = on_demand;
  // With always-on only the open stream counts. The fake still has no device and still refuses to
  // resolve, yet opening the stream is enough to make it ready.
  always.always_on = true;
  EXPECT_EQ(preflight_microphone(always, &mic).error, "Microphone stream is not open");
  mic.open = true;
  EXPECT_TRUE(preflight_microphone(always, &mic).ready);
}

// The recording manager answers the preflight: the device layer's default, the stored
// choice with the manager's own error texts, the open stream; no stream is opened and
// the resolved-device slot records the way taken.
TEST(StartupWarmup, TheRecordingManagerAnswersThePreflight) {
  struct Case {
    const char* name;
    std::vector<std::string> mics;
    std::optional<std::string> selected, clamshell;
    bool always_on;
    bool ready;
    // The key is the manager's resolved-device slot after the preflight. It stays empty when the
    // device was refused and when only the stream was looked at.
    std::optional<std::string> error, key;
  } cases[] = {
      {"system default", {"Mic A"}, {}, {}, false, true, {}, "default-device"},
      {"no input device", {}, {}, {}, false, false, "No input device found", {}},
      {"chosen and present", {"Mic A", "USB"}, "USB", {}, false, true, {}, "name:USB"},
      {"chosen and gone", {"Mic A"}, "USB", {}, false, false, "Selected microphone 'USB' is no longer available", {}},
      // The clamshell choice only picks the way; the selected microphone (none) decides.
      {"clamshell only", {"Mic A"}, {}, "Lid", false, true, {}, "default-device"},
      {"always on, closed", {"Mic A"}, {}, {}, true, false, "Microphone stream is not open", {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // The rig's settings get the same choices as the snapshot below. Both are needed: the snapshot
    // picks the way, while the manager resolves the device from its own settings.
    test_support::AudioManagerRig rig(k.mics, [&](settings::AppSettings& s) {
      s.selected_microphone = k.selected;
      s.clamshell_microphone = k.clamshell;
    });
    auto microphone = make_startup_microphone(rig.manager);
    StartupWarmupSnapshot snapshot{"m", k.selected, k.clamshell, false, k.always_on};
    auto mic = preflight_microphone(snapshot, microphone.get());
    EXPECT_TRUE(mic.audio_manager);
    EXPECT_EQ(mic.ready, k.ready);
    EXPECT_EQ(mic.error, k.error);
    EXPECT_EQ(rig.manager->resolved_device_key(), k.key);
    // A preflight that opened the stream would switch the microphone on at start-up for users who
    // record on demand, so every row must end with it closed.
    EXPECT_FALSE(rig.manager->is_open());
  }

  // The table leaves out two states of the manager: a stream that is really open, and a manager
  // destroyed while the start-up microphone still refers to it.
  test_support::AudioManagerRig rig({"Mic A"});
  auto microphone = make_startup_microphone(rig.manager);
  ASSERT_TRUE(rig.manager->start_microphone_stream());
  EXPECT_TRUE(preflight_microphone({"m", {}, {}, false, true}, microphone.get()).ready);
  rig.manager->stop_microphone_stream();
  // The start-up microphone must outlive the manager without keeping it alive. If it were an
  // owner, "Mic A" would still be found here and no error given.
  rig.manager.reset();
  EXPECT_EQ(preflight_microphone({"m", {}, {}, false, false}, microphone.get()).error, "No input device found")
      << "a manager that is gone has no device";
}

// Compares the whole text, so the order of the keys counts as well as their values, and an unset
// optional must appear as null and not be left out.
TEST(StartupWarmup, JsonKeepsKeyOrderAndNulls) {
  StartupWarmupStatus status{P::ready, R::ready, true, true, true, false, std::nullopt, "Dictation ready.",
                             std::nullopt, 42};
  EXPECT_EQ(to_json(status).dump(),
            R"({"phase":"ready","reason":"ready","can_record":true,"microphone_checked":true,)"
            R"("microphone_ready":true,"model_ready":false,"blocking_reason":null,"message":"Dictation ready.",)"
            R"("detail":null,"updated_at_ms":42})");
  status.phase = P::idle;
  status.reason = R::model_not_downloaded;
  status.blocking_reason = "MODEL_NOT_DOWNLOADED";
  auto json = to_json(status);
  EXPECT_EQ(json["phase"], "idle");
  EXPECT_EQ(json["reason"], "model_not_downloaded");
  EXPECT_EQ(json["blocking_reason"], "MODEL_NOT_DOWNLOADED");
}

// The pages' client is typed from the command set's description of this record, which
// the commands describe themselves (this owner sits above them): every phase and reason
// the shell writes must have the described form.
TEST(StartupWarmup, JsonHasTheFormThePagesAreTyped) {
  TypeCollection types;
  commands::collect_command_types(types);
  const NamedTypeDescription* described = nullptr;
  for (const auto* d : types.in_order())
    if (d->ref.name == "StartupWarmupStatus") described = d;
  // Stops the test here, since the next statement reads through the pointer.
  ASSERT_NE(described, nullptr);
  const auto type = DataType::reference(described->ref);
  // Both optionals are filled here and stay filled through the phase loop. The reason loop clears
  // them, so the described type is tried with text and with null.
  StartupWarmupStatus status{P::failed, R::microphone_error, false, true, false, false, "MIC", "No microphone.",
                             "detail", 7};
  EXPECT_EQ(test_support::type_departure(to_json(status), type, types), "");
  for (P phase : {P::idle, P::preparing, P::ready, P::failed}) {
    status.phase = phase;
    EXPECT_EQ(test_support::type_departure(to_json(status), type, types), "");
  }
  // The phase stays at failed from the loop before, which gives pairs such as failed with ready.
  // Only the form of each value is checked here, not whether the pair makes sense.
  for (R reason : {R::no_model_selected, R::model_not_downloaded, R::preparing_microphone, R::preparing_model, R::ready,
                   R::microphone_error, R::model_error}) {
    status.reason = reason;
    status.blocking_reason = std::nullopt;
    status.detail = std::nullopt;
    EXPECT_EQ(test_support::type_departure(to_json(status), type, types), "");
  }
}

// The older refresh is held inside its evaluation while a newer one runs to the end:
// the older must neither store nor emit afterwards.
TEST(StartupWarmup, AnOlderRefreshNeverStoresOrEmitsLast) {
  ManualClock clock(5'000);
  std::vector<std::string> emitted;
  std::mutex emitted_mutex;
  // The evaluation has to call back into the state, but it is handed to the constructor before the
  // state exists. The pointer is filled in before the first refresh.
  StartupWarmupState* state_ptr = nullptr;
  bool nested = false;
  StartupWarmupState state(
      StartupWarmupStatus{},
      [&](std::string_view reason, uint64_t) {
        StartupWarmupStatus status;
        status.message = std::string(reason);
        if (reason == "older" && !nested) {
          nested = true;
          // Runs on the same thread in the middle of the older refresh. The older one has taken
          // generation 1, this one takes 2, stores and emits; when the older evaluation returns, 1
          // is no longer the latest and its result is dropped. A plain mutex held across the
          // evaluation would deadlock here.
          state_ptr->refresh_startup_warmup("newer");
        }
        return status;
      },
      [&](const StartupWarmupStatus& emitted_status) {
        std::lock_guard lock(emitted_mutex);
        emitted.push_back(emitted_status.message);
      },
      clock);
  state_ptr = &state;
  EXPECT_EQ(state.status().updated_at_ms, 0u);
  state.refresh_startup_warmup("older");
  EXPECT_EQ(state.status().message, "newer");
  // The evaluation never sets a time, so 5000 can only come from the clock the state was given.
  EXPECT_EQ(state.status().updated_at_ms, 5'000u);
  EXPECT_EQ(emitted, std::vector<std::string>{"newer"});
  EXPECT_EQ(state.generation(), 2u);
}

}  // namespace
}  // namespace quillora::shell
