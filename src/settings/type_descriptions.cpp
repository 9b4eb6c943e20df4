#include "settings/type_descriptions.h"

#include <functional>
#include <span>
#include <string_view>

#include "settings/app_settings.h"
#include "settings/machine_profile.h"
#include "settings/records.h"

namespace quillora::settings {

void TypeCollection::reserve(const TypeRef& ref) {
  if (types_.emplace(key(ref), std::nullopt).second) entered_.push_back(ref.name);
}

void TypeCollection::finish(NamedTypeDescription description) {
  auto k = key(description.ref);
  types_[k] = std::move(description);
}

const NamedTypeDescription* TypeCollection::find(const TypeRef& ref) const {
  auto it = types_.find(key(ref));
  return it == types_.end() || !it->second ? nullptr : &*it->second;
}

std::vector<const NamedTypeDescription*> TypeCollection::in_order() const {
  std::vector<const NamedTypeDescription*> out;
  for (const auto& [k, description] : types_) {
    if (description) out.push_back(&*description);
  }
  return out;
}

// Describes the type once: entered first, built (its field types depth first), stored.
TypeRef describe_type(TypeCollection& types, TypeRef ref, DeclarationLocation location, const ShapeBuilder& build,
                      std::string doc) {
  if (types.contains(ref)) return ref;
  types.reserve(ref);
  NamedTypeDescription description;
  description.ref = ref;
  description.doc = std::move(doc);
  description.location = std::move(location);
  description.shape = build();
  types.finish(std::move(description));
  return ref;
}

RecordShape record_of(std::initializer_list<std::pair<std::string_view, DataType>> fields) {
  RecordShape shape;
  for (const auto& [name, type] : fields) shape.fields.push_back({std::string(name), {}, false, false, type});
  return shape;
}

StringEnumShape string_enum_of(std::span<const std::string_view> values) {
  StringEnumShape shape;
  for (std::string_view value : values) shape.values.push_back({std::string(value), {}, false});
  return shape;
}

namespace {

using Kind = DataType::Kind;

// Doc texts of the fields that have one, by stored key.
const std::map<std::string_view, std::vector<std::string_view>>& app_settings_field_docs() {
  static const std::map<std::string_view, std::vector<std::string_view>> docs = {
      {"settings_version",
       {"Schema version used to drive forward migrations.",
        "Never set this manually — it is managed by `migrate_settings`."}},
      {"wake_word_enabled",
       {"When true, Quillora listens for the wake word \"dictate\" in the",
        "background and starts a hands-free recording session automatically.",
        "Requires the microphone stream to be open (AlwaysOn mode recommended)."}},
      {"speaking_rate_pauses",
       {"Sliding window of the last observed inter-word pause durations (ms).",
        "Accumulated across all recording modes to calibrate the adaptive",
        "silence threshold for wake-word auto-stop."}},
      {"recording_mode",
       {"Canonical recording mode — supersedes the `push_to_talk` and",
        "`always_on_microphone` boolean pair. Populated from those booleans",
        "on first load via settings migration (T11). New code should read this",
        "field; old code continues to use the booleans until migration is done."}},
      {"save_audio_recordings",
       {"When false, audio is never written to disk — only the transcription text is saved.",
        "Saves significant disk space (WAV at 16 kHz 16-bit ≈ 32 KB/s)."}},
      {"llm_auto_mode",
       {"When true, LLM post-processing fires automatically whenever the",
        "session glossary signals a code context (≥ 3 extracted identifiers)."}},
      {"app_context_enabled",
       {"Whether the automatic app-context feature is enabled globally."}},
      {"whisper_mode",
       {"Boost microphone gain for whisper / low-volume recording."}},
      {"voice_snippets",
       {"Voice snippets: short trigger phrases → long expansions."}},
      {"auto_learn_dictionary",
       {"Automatically learn word corrections from clipboard changes after paste."}},
      {"auto_pause_media",
       {"Automatically pause media players (Spotify, etc.) during recording."}},
      {"voice_to_code_enabled",
       {"When true, dictation in code editors is sent to a local LLM (Ollama)",
        "and the result is pasted as formatted code instead of raw text."}},
      {"voice_to_code_model",
       {"Model name to use for Voice-to-Code (e.g. \"devstral\", \"ministral-3:8b\").",
        "Applies to the \"ollama\" provider."}},
      {"voice_to_code_onboarding_done",
       {"Set to true after the Voice-to-Code discovery prompt has been shown",
        "once, so it never appears again."}},
  };
  return docs;
}

constexpr std::string_view kRecordingModeDoc[] = {
    "How the user starts and stops a recording session.",
    "",
    "Replaces the two booleans `push_to_talk` and `always_on_microphone` that",
    "previously co-existed and could produce an ambiguous combined state.",
    "",
    "## Migration (T11)",
    "- Old `push_to_talk = true`         → `RecordingMode::PushToTalk`",
    "- Old `always_on_microphone = true`  → `RecordingMode::AlwaysOn`",
    "- Both `false`                       → `RecordingMode::Toggle`"};

constexpr std::string_view kVoiceSnippetDoc[] = {
    "A voice snippet: if the entire transcription matches `trigger` (case-insensitive,",
    "trimmed), it is replaced by `expansion` before being pasted."};

std::string join_lines(std::span<const std::string_view> lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

TypeRef ref_of(std::string_view name) { return {std::string(name), "quillora::settings::" + std::string(name)}; }

TypeRef describe(TypeCollection& types, std::string_view name, DeclarationLocation location, const ShapeBuilder& build,
                 std::string doc = {}) {
  return describe_type(types, ref_of(name), std::move(location), build, std::move(doc));
}

template <typename E>
TypeRef describe_enum(TypeCollection& types, DeclarationLocation location, std::string doc = {},
                      std::map<std::string_view, std::string> value_docs = {}) {
  return describe(
      types, EnumNames<E>::type_name, std::move(location),
      [&]() -> std::variant<RecordShape, StringEnumShape> {
        StringEnumShape shape;
        for (std::string_view value : EnumNames<E>::names) {
          auto it = value_docs.find(value);
          shape.values.push_back({std::string(value), it == value_docs.end() ? std::string() : it->second});
        }
        return shape;
      },
      std::move(doc));
}

DataType prim(Kind kind) { return DataType::primitive(kind); }
DataType named(TypeRef ref) { return DataType::reference(std::move(ref)); }
DataType nullable(DataType inner) { return DataType::nullable(std::move(inner)); }
DataType list(DataType inner) { return DataType::list(std::move(inner)); }
DataType map(DataType value) { return DataType::map(std::move(value)); }

// A record's fields, named by the member table the readers use. `optional` lists, per
// field, whether the key may be absent.
RecordShape record_fields(const json_read::RecordShape& members, std::vector<DataType> field_types,
                          std::vector<bool> optional) {
  RecordShape shape;
  for (size_t i = 0; i < members.keys.size(); ++i) {
    shape.fields.push_back({std::string(members.keys[i]), {}, optional[i], false, std::move(field_types[i])});
  }
  return shape;
}

const std::string kMod = "src/settings/mod";
const std::string kUi = "src/settings/ui";
const std::string kRecording = "src/settings/recording";
const std::string kAudio = "src/settings/audio";

TypeRef describe_sound_theme(TypeCollection& t) { return describe_enum<SoundTheme>(t, {kAudio, 5, 69}); }
TypeRef describe_overlay_position(TypeCollection& t) { return describe_enum<OverlayPosition>(t, {kUi, 4, 69}); }
TypeRef describe_retention(TypeCollection& t) {
  return describe_enum<RecordingRetentionPeriod>(
      t, {kRecording, 4, 69}, {},
      {{"preserve_limit",
        "Kept for deserialization compatibility with older settings files.\n"
        "Treated as `Months3` at runtime — \"never delete indefinitely\" is not\n"
        "a GDPR-compliant default."}});
}
TypeRef describe_paste_method(TypeCollection& t) { return describe_enum<PasteMethod>(t, {kUi, 12, 69}); }
TypeRef describe_clipboard_handling(TypeCollection& t) { return describe_enum<ClipboardHandling>(t, {kUi, 23, 69}); }
TypeRef describe_auto_submit_key(TypeCollection& t) { return describe_enum<AutoSubmitKey>(t, {kUi, 30, 69}); }
TypeRef describe_keyboard_implementation(TypeCollection& t) {
  return describe_enum<KeyboardImplementation>(t, {kUi, 38, 69});
}
TypeRef describe_typing_tool(TypeCollection& t) { return describe_enum<TypingTool>(t, {kAudio, 31, 69}); }

TypeRef describe_post_process_provider(TypeCollection& t) {
  return describe(t, "PostProcessProvider", {kMod, 62, 63}, [] {
    return record_fields(post_process_provider_shape(),
                         {prim(Kind::Text), prim(Kind::Text), prim(Kind::Text), prim(Kind::Boolean),
                          nullable(prim(Kind::Text)), prim(Kind::Boolean)},
                         {false, false, false, true, true, true});
  });
}

TypeRef describe_machine_score_details(TypeCollection& t) {
  return describe(t, "MachineScoreDetails", {kMod, 124, 48}, [] {
    return record_fields(machine_score_details_shape(),
                         {prim(Kind::U8), prim(Kind::U8), prim(Kind::U8), prim(Kind::F32), prim(Kind::F32),
                          prim(Kind::F32), prim(Kind::F32), prim(Kind::F32), prim(Kind::F32), prim(Kind::Text)},
                         std::vector<bool>(10, true));
  });
}

}  // namespace

TypeRef shortcut_binding_type_info(TypeCollection& t) {
  return describe(t, "ShortcutBinding", {"src/settings/shortcuts", 4, 48}, [] {
    return record_fields(shortcut_binding_shape(), std::vector<DataType>(5, prim(Kind::Text)),
                         std::vector<bool>(5, false));
  });
}

TypeRef transcription_engine_mode_type_info(TypeCollection& t) {
  return describe_enum<TranscriptionEngineMode>(t, {kMod, 75, 69});
}

TypeRef recording_mode_type_info(TypeCollection& t) {
  return describe_enum<RecordingMode>(
      t, {kRecording, 26, 69}, join_lines(kRecordingModeDoc),
      {{"toggle", "Press shortcut once to start, press again to stop."},
       {"push_to_talk", "Hold shortcut to record, release to stop (default)."},
       {"always_on", "Microphone is always listening; VAD decides when a utterance starts/ends."}});
}

TypeRef log_level_type_info(TypeCollection& t) { return describe_enum<LogLevel>(t, {"src/settings/logging", 5, 56}); }

TypeRef model_unload_timeout_type_info(TypeCollection& t) {
  return describe_enum<ModelUnloadTimeout>(t, {kMod, 88, 69});
}

TypeRef llm_prompt_type_info(TypeCollection& t) {
  return describe(t, "LLMPrompt", {kMod, 34, 48}, [] {
    return record_fields(llm_prompt_shape(), std::vector<DataType>(3, prim(Kind::Text)), std::vector<bool>(3, false));
  });
}

TypeRef post_process_action_type_info(TypeCollection& t) {
  return describe(t, "PostProcessAction", {kMod, 41, 48}, [] {
    return record_fields(post_process_action_shape(),
                         {prim(Kind::U8), prim(Kind::Text), nullable(prim(Kind::Text)), prim(Kind::Text),
                          nullable(prim(Kind::Text)), nullable(prim(Kind::Text))},
                         {false, false, true, false, true, true});
  });
}

TypeRef saved_processing_model_type_info(TypeCollection& t) {
  return describe(t, "SavedProcessingModel", {kMod, 54, 48}, [] {
    return record_fields(saved_processing_model_shape(), std::vector<DataType>(4, prim(Kind::Text)),
                         std::vector<bool>(4, false));
  });
}

TypeRef voice_snippet_type_info(TypeCollection& t) {
  return describe(
      t, "VoiceSnippet", {kAudio, 50, 48},
      [] {
        return record_fields(voice_snippet_shape(), std::vector<DataType>(3, prim(Kind::Text)),
                             std::vector<bool>(3, false));
      },
      join_lines(kVoiceSnippetDoc));
}

TypeRef adaptive_machine_profile_type_info(TypeCollection& t) {
  return describe(t, "AdaptiveMachineProfile", {kMod, 179, 48}, [&t] {
    // Field types in declaration order, each named type described as its field comes.
    std::vector<DataType> types;
    types.push_back(prim(Kind::U16));                              // profile_schema_version
    types.push_back(prim(Kind::Text));                             // app_version
    types.push_back(prim(Kind::Text));                             // backend_version
    types.push_back(named(describe_machine_score_details(t)));     // machine_score_details
    types.push_back(named(describe_enum<MachineTier>(t, {kMod, 102, 69})));  // machine_tier
    types.push_back(prim(Kind::Text));                             // cpu_brand
    types.push_back(prim(Kind::U8));                               // logical_cores
    types.push_back(prim(Kind::U16));                              // total_memory_gb
    types.push_back(prim(Kind::Boolean));                          // low_power_cpu
    types.push_back(prim(Kind::Boolean));                          // gpu_detected
    types.push_back(named(describe_enum<GpuKind>(t, {kMod, 148, 69})));  // gpu_kind
    types.push_back(nullable(prim(Kind::Text)));                   // gpu_name
    types.push_back(prim(Kind::Boolean));                          // npu_detected
    types.push_back(named(describe_enum<NpuKind>(t, {kMod, 163, 69})));  // npu_kind
    types.push_back(nullable(prim(Kind::Text)));                   // npu_name
    types.push_back(prim(Kind::Boolean));                          // copilot_plus_detected
    types.push_back(nullable(prim(Kind::Boolean)));                // on_battery
    types.push_back(named(describe_enum<PowerMode>(t, {kMod, 110, 69})));  // power_mode
    types.push_back(prim(Kind::Boolean));                          // thermal_degraded
    types.push_back(nullable(prim(Kind::U64)));                    // runtime_power_snapshot_at
    types.push_back(prim(Kind::Text));                             // recommended_model_id
    types.push_back(nullable(prim(Kind::Text)));                   // secondary_model_id
    types.push_back(nullable(prim(Kind::Text)));                   // active_runtime_model_id
    // The members that the profile reader requires are not optional, and neither is
    // `secondary_model_id`, though it may be null.
    std::vector<bool> optional(23, true);
    for (size_t i = 0; i < optional.size(); ++i) {
      if (adaptive_machine_profile_shape().required[i]) optional[i] = false;
    }
    optional[21] = false;  // secondary_model_id
    return record_fields(adaptive_machine_profile_shape(), std::move(types), std::move(optional));
  });
}

RecordShape app_settings_fields_type_info(TypeCollection& t) {
  // Field types in declaration order; named types are described as their field comes.
  std::vector<DataType> types;
  types.reserve(kAppSettingsFieldCount);
  types.push_back(prim(Kind::U32));                                    // settings_version
  types.push_back(map(named(shortcut_binding_type_info(t))));          // bindings
  types.push_back(prim(Kind::Boolean));                                // push_to_talk
  types.push_back(prim(Kind::Boolean));                                // audio_feedback
  types.push_back(prim(Kind::F32));                                    // audio_feedback_volume
  types.push_back(named(describe_sound_theme(t)));                     // sound_theme
  types.push_back(prim(Kind::Boolean));                                // start_hidden
  types.push_back(prim(Kind::Boolean));                                // autostart_enabled
  types.push_back(prim(Kind::Boolean));                                // update_checks_enabled
  types.push_back(prim(Kind::Text));                                   // selected_model
  types.push_back(named(transcription_engine_mode_type_info(t)));      // transcription_engine_mode
  types.push_back(prim(Kind::Text));                                   // cloud_transcription_provider_id
  types.push_back(prim(Kind::Text));                                   // groq_transcription_model
  types.push_back(map(prim(Kind::Text)));                              // cloud_transcription_api_keys
  types.push_back(prim(Kind::Boolean));                                // always_on_microphone
  types.push_back(prim(Kind::Boolean));                                // wake_word_enabled
  types.push_back(list(prim(Kind::U64)));                              // speaking_rate_pauses
  types.push_back(named(recording_mode_type_info(t)));                 // recording_mode
  for (int i = 0; i < 5; ++i) types.push_back(nullable(prim(Kind::Text)));  // the five microphone/output names
  types.push_back(prim(Kind::Boolean));                                // translate_to_english
  types.push_back(prim(Kind::Text));                                   // selected_language
  types.push_back(named(describe_overlay_position(t)));                // overlay_position
  types.push_back(prim(Kind::Boolean));                                // debug_mode
  types.push_back(named(log_level_type_info(t)));                      // log_level
  types.push_back(list(prim(Kind::Text)));                             // custom_words
  types.push_back(list(prim(Kind::Text)));                             // workspace_custom_words
  types.push_back(prim(Kind::Boolean));                                // adaptive_vocabulary_enabled
  types.push_back(prim(Kind::Boolean));                                // adaptive_voice_profile_enabled
  types.push_back(named(model_unload_timeout_type_info(t)));           // model_unload_timeout
  types.push_back(prim(Kind::F64));                                    // word_correction_threshold
  types.push_back(named(describe_retention(t)));                       // recording_retention_period
  types.push_back(prim(Kind::Boolean));                                // save_audio_recordings
  types.push_back(named(describe_paste_method(t)));                    // paste_method
  types.push_back(named(describe_clipboard_handling(t)));              // clipboard_handling
  types.push_back(prim(Kind::Boolean));                                // auto_submit
  types.push_back(named(describe_auto_submit_key(t)));                 // auto_submit_key
  types.push_back(prim(Kind::Boolean));                                // post_process_enabled
  types.push_back(prim(Kind::Boolean));                                // llm_auto_mode
  types.push_back(prim(Kind::Text));                                   // post_process_provider_id
  types.push_back(list(named(describe_post_process_provider(t))));     // post_process_providers
  types.push_back(map(prim(Kind::Text)));                              // post_process_api_keys
  types.push_back(map(prim(Kind::Text)));                              // post_process_models
  types.push_back(list(named(llm_prompt_type_info(t))));               // post_process_prompts
  types.push_back(nullable(prim(Kind::Text)));                         // post_process_selected_prompt_id
  types.push_back(prim(Kind::Boolean));                                // mute_while_recording
  types.push_back(prim(Kind::Boolean));                                // append_trailing_space
  types.push_back(prim(Kind::Text));                                   // app_language
  types.push_back(prim(Kind::Boolean));                                // experimental_enabled
  types.push_back(named(describe_keyboard_implementation(t)));         // keyboard_implementation
  types.push_back(prim(Kind::Boolean));                                // show_tray_icon
  types.push_back(prim(Kind::U64));                                    // paste_delay_ms
  types.push_back(named(describe_typing_tool(t)));                     // typing_tool
  types.push_back(nullable(prim(Kind::Text)));                         // external_script_path
  types.push_back(list(named(post_process_action_type_info(t))));      // post_process_actions
  types.push_back(list(named(saved_processing_model_type_info(t))));   // saved_processing_models
  types.push_back(prim(Kind::Boolean));                                // adaptive_profile_applied
  types.push_back(nullable(named(adaptive_machine_profile_type_info(t))));  // adaptive_machine_profile
  types.push_back(prim(Kind::Boolean));                                // app_context_enabled
  types.push_back(prim(Kind::Boolean));                                // whisper_mode
  types.push_back(list(named(voice_snippet_type_info(t))));            // voice_snippets
  types.push_back(prim(Kind::Boolean));                                // auto_learn_dictionary
  types.push_back(prim(Kind::Boolean));                                // auto_pause_media
  types.push_back(prim(Kind::Boolean));                                // voice_to_code_enabled
  types.push_back(prim(Kind::Text));                                   // voice_to_code_model
  types.push_back(prim(Kind::Boolean));                                // voice_to_code_onboarding_done

  // Every key may be absent but the three required ones and `external_script_path`.
  std::vector<bool> optional(kAppSettingsFieldCount, true);
  for (size_t i = 0; i < kAppSettingsFieldCount; ++i) {
    if (app_settings_shape().required[i]) optional[i] = false;
  }
  optional[*match_app_settings_field("external_script_path")] = false;

  RecordShape shape = record_fields(app_settings_shape(), std::move(types), std::move(optional));
  const auto& docs = app_settings_field_docs();
  for (auto& field : shape.fields) {
    if (auto it = docs.find(field.name); it != docs.end()) field.doc = join_lines(it->second);
  }
  return shape;
}

TypeRef app_settings_type_info(TypeCollection& t) {
  return describe(t, "AppSettings", {kMod, 292, 48}, [&t] { return app_settings_fields_type_info(t); });
}

}  // namespace quillora::settings
