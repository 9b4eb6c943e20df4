/*
 * Builds descriptions of the settings records and enumerations inside a TypeCollection supplied by
 * the caller. Enumerations go through settings_enum_type_info, which joins the value names from
 * EnumNames with the locations and doc texts held in a static table. Records go through
 * describe_record, which takes the name and fields from the record's member table. Both routes
 * meet in describe, which hands describe_type a builder rather than a finished shape. The settings
 * record takes its own route, because its field list is also offered separately and ends with a
 * field its member table does not supply.
 */
#include "settings/type_descriptions.h"

#include <functional>
#include <span>
#include <string_view>

#include "settings/app_settings.h"
#include "settings/machine_profile.h"
#include "settings/records.h"
#include "settings/settings_members.h"
#include "settings/settings_value.h"

namespace quillora::settings {

namespace {

// One element per line of doc text, without line ends; join_lines adds those, so the empty
// elements come out as blank lines between paragraphs.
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

// Puts the newline before each line except the first, so the text has no trailing newline: {"a",
// "", "b"} gives "a\n\nb", and an empty span gives an empty string.
std::string join_lines(std::span<const std::string_view> lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

// The reference pairs the bare name with its qualified one: "LogLevel" goes with
// "quillora::settings::LogLevel". The enumeration table is keyed by the bare form.
TypeRef ref_of(std::string_view name) { return {std::string(name), "quillora::settings::" + std::string(name)}; }

// The single point where the records and enumerations here reach describe_type, so they all get
// their qualified names the same way.
TypeRef describe(TypeCollection& types, std::string_view name, DeclarationLocation location, const ShapeBuilder& build,
                 std::string doc = {}) {
  return describe_type(types, ref_of(name), std::move(location), build, std::move(doc));
}

// Where each type is declared: its header, the line and the column of its name. The
// settings record, the log level and the post-processing provider keep the places the
// pages' type list has always given for them.
const std::string kEnums = "src/settings/enums.h";
const std::string kRecords = "src/settings/records.h";
const std::string kMachineProfile = "src/settings/machine_profile.h";
const std::string kMod = "src/settings/mod";

// Where each enumeration is declared, its doc text and the doc texts of its values.
struct EnumDescription {
  DeclarationLocation location;
  std::string doc;
  // Keyed by the value's name as EnumNames spells it, such as "push_to_talk", not by the C++
  // enumerator. A value without an entry is described with an empty doc, so a misspelled key loses
  // its text silently.
  std::map<std::string_view, std::string> value_docs;
};

// Built on the first call and kept until the program ends, so references to its entries stay valid
// after the call that fetched them. The numbers in each location are the line and column of the
// declaration, and have to be updated by hand when a declaration moves.
const std::map<std::string_view, EnumDescription>& enum_descriptions() {
  static const std::map<std::string_view, EnumDescription> descriptions = {
      {"SoundTheme", {{kEnums, 18, 12}, {}, {}}},
      {"TranscriptionEngineMode", {{kEnums, 19, 12}, {}, {}}},
      {"RecordingMode",
       {{kEnums, 20, 12},
        join_lines(kRecordingModeDoc),
        {{"toggle", "Press shortcut once to start, press again to stop."},
         {"push_to_talk", "Hold shortcut to record, release to stop (default)."},
         {"always_on", "Microphone is always listening; VAD decides when a utterance starts/ends."}}}},
      {"OverlayPosition", {{kEnums, 21, 12}, {}, {}}},
      {"LogLevel", {{"src/settings/logging", 5, 56}, {}, {}}},
      {"ModelUnloadTimeout", {{kEnums, 23, 12}, {}, {}}},
      {"RecordingRetentionPeriod",
       {{kEnums, 24, 12},
        {},
        {{"preserve_limit",
          "Kept for deserialization compatibility with older settings files.\n"
          "Treated as `Months3` at runtime — \"never delete indefinitely\" is not\n"
          "a GDPR-compliant default."}}}},
      {"PasteMethod", {{kEnums, 25, 12}, {}, {}}},
      {"ClipboardHandling", {{kEnums, 26, 12}, {}, {}}},
      {"AutoSubmitKey", {{kEnums, 27, 12}, {}, {}}},
      {"KeyboardImplementation", {{kEnums, 30, 12}, {}, {}}},
      {"TypingTool", {{kEnums, 31, 12}, {}, {}}},
      {"MachineTier", {{kEnums, 32, 12}, {}, {}}},
      {"GpuKind", {{kEnums, 33, 12}, {}, {}}},
      {"NpuKind", {{kEnums, 34, 12}, {}, {}}},
      {"PowerMode", {{kEnums, 35, 12}, {}, {}}},
  };
  return descriptions;
}

template <typename E>
TypeRef describe_enum(TypeCollection& t) {
  // The type name and value names both come from EnumNames<E>, so a new enumeration needs that
  // specialisation as well as a row in enum_descriptions.
  return settings_enum_type_info(t, EnumNames<E>::type_name, EnumNames<E>::names);
}

// A record whose name and fields come from its member table.
template <typename R>
TypeRef describe_record(TypeCollection& t, DeclarationLocation location, std::string doc = {}) {
  // The type name is read from the member table straight away, while the fields wait inside the
  // builder. Describing them receives the same collection, which is how the types used by a field
  // can be added to it too.
  return describe(
      t, record_shape(members_of<R>()).type_name, std::move(location),
      [&t] { return describe_members(members_of<R>(), t); }, std::move(doc));
}

}  // namespace

// Takes names as plain text instead of a template parameter, so callers that hold only the strings
// can use it as well as describe_enum.
TypeRef settings_enum_type_info(TypeCollection& t, std::string_view type_name,
                                std::span<const std::string_view> names) {
  // The lookup uses at(), so a type name without a row in the table throws std::out_of_range
  // instead of yielding a description without a location.
  const EnumDescription& description = enum_descriptions().at(type_name);
  return describe(
      t, type_name, description.location,
      [&]() -> std::variant<RecordDescription, StringEnumShape> {
        // The builder refers to this function's parameters by reference, so it must run before the
        // function returns. Values are added in the order of names, not in the sorted order of the
        // doc map.
        StringEnumShape shape;
        for (std::string_view value : names) {
          auto it = description.value_docs.find(value);
          shape.values.push_back({std::string(value), it == description.value_docs.end() ? std::string() : it->second});
        }
        return shape;
      },
      description.doc);
}

TypeRef post_process_provider_type_info(TypeCollection& t) {
  return describe_record<PostProcessProvider>(t, {kMod, 62, 63});
}

TypeRef shortcut_binding_type_info(TypeCollection& t) {
  return describe_record<ShortcutBinding>(t, {kRecords, 19, 8});
}

TypeRef transcription_engine_mode_type_info(TypeCollection& t) { return describe_enum<TranscriptionEngineMode>(t); }

TypeRef recording_mode_type_info(TypeCollection& t) { return describe_enum<RecordingMode>(t); }

TypeRef log_level_type_info(TypeCollection& t) { return describe_enum<LogLevel>(t); }

TypeRef model_unload_timeout_type_info(TypeCollection& t) { return describe_enum<ModelUnloadTimeout>(t); }

TypeRef llm_prompt_type_info(TypeCollection& t) { return describe_record<LLMPrompt>(t, {kRecords, 38, 8}); }

TypeRef post_process_action_type_info(TypeCollection& t) {
  return describe_record<PostProcessAction>(t, {kRecords, 45, 8});
}

TypeRef saved_processing_model_type_info(TypeCollection& t) {
  return describe_record<SavedProcessingModel>(t, {kRecords, 55, 8});
}

TypeRef voice_snippet_type_info(TypeCollection& t) {
  return describe_record<VoiceSnippet>(t, {kRecords, 63, 8}, join_lines(kVoiceSnippetDoc));
}

TypeRef machine_score_details_type_info(TypeCollection& t) {
  return describe_record<MachineScoreDetails>(t, {kMachineProfile, 16, 8});
}

TypeRef adaptive_machine_profile_type_info(TypeCollection& t) {
  return describe_record<AdaptiveMachineProfile>(t, {kMachineProfile, 30, 8});
}

RecordDescription app_settings_fields_type_info(TypeCollection& t) {
  // The member table supplies the stored settings first; the reply-only field is appended
  // afterwards and therefore comes last. Adding it here rather than to the table keeps it out of
  // whatever else works from the table.
  RecordDescription fields = describe_members(members_of<AppSettings>(), t);
  // Only in the pages' replies (settings_value.h), never in the record.
  fields.fields.push_back({std::string(kCredentialStoreMember),
                           "\"unavailable\" while the OS credential store cannot be reached this session\n"
                           "(absent otherwise). Not a setting: never stored.",
                           true, false, DataType::primitive(DataType::Kind::Text)});
  return fields;
}

TypeRef app_settings_type_info(TypeCollection& t) {
  // The builder is the public field function itself, so the named type and the separately offered
  // field list cannot drift apart.
  return describe(t, "AppSettings", {kMod, 292, 48}, [&t] { return app_settings_fields_type_info(t); });
}

}  // namespace quillora::settings
