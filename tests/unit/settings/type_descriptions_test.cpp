/*
 * Checks the type descriptions that the settings register in a TypeCollection: which types are
 * entered, in what order, and what their fields, enumeration values, docs and locations hold. Each
 * test fills its own collection through app_settings_type_info and then looks types up by name
 * with the helpers below. The helpers return references into that collection, so it must outlive
 * what they return.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "settings/app_settings.h"
#include "settings/settings_value.h"
#include "settings/type_descriptions.h"

namespace quillora::settings {
namespace {

using Kind = DataType::Kind;

// Finds a type by name and returns its shape as a record. A name that belongs to an enumeration
// makes std::get throw, which fails the test. An unknown name records a failure and yields an
// empty record, so the caller goes on with no fields.
const RecordDescription& record(const TypeCollection& types, std::string_view name) {
  for (const auto* d : types.in_order()) {
    if (d->ref.name == name) return std::get<RecordDescription>(d->shape);
  }
  ADD_FAILURE() << "no record " << name;
  // Static because the function returns a reference, which would dangle if this were an ordinary
  // local.
  static const RecordDescription none;
  return none;
}

const NamedTypeDescription& named_type(const TypeCollection& types, std::string_view name) {
  for (const auto* d : types.in_order()) {
    if (d->ref.name == name) return *d;
  }
  throw std::runtime_error("no type " + std::string(name));
}

// The result points into shape.fields, so it must not be kept past the record it came from.
const FieldDescription& field(const RecordDescription& shape, std::string_view name) {
  for (const auto& f : shape.fields) {
    if (f.name == name) return f;
  }
  throw std::runtime_error("no field " + std::string(name));
}

std::vector<std::string> names(const std::vector<const NamedTypeDescription*>& descriptions) {
  std::vector<std::string> out;
  for (const auto* d : descriptions) out.push_back(d->ref.name);
  return out;
}

TEST(SettingsTypeDescriptions, AppSettingsBringsTheTwentyFiveTypes) {
  TypeCollection types;
  const TypeRef ref = app_settings_type_info(types);
  EXPECT_EQ(ref.name, "AppSettings");
  // Order of entry: the requested type comes first, ahead of the types its fields refer to. The
  // comparison covers order as well as content, so a new settings type has to be added at its
  // right place here and in the sorted list below.
  const std::vector<std::string> entered = {
      "AppSettings", "ShortcutBinding", "SoundTheme", "TranscriptionEngineMode", "RecordingMode", "OverlayPosition",
      "LogLevel", "ModelUnloadTimeout", "RecordingRetentionPeriod", "PasteMethod", "ClipboardHandling",
      "AutoSubmitKey", "PostProcessProvider", "LLMPrompt", "KeyboardImplementation", "TypingTool",
      "PostProcessAction", "SavedProcessingModel", "AdaptiveMachineProfile", "MachineScoreDetails", "MachineTier",
      "GpuKind", "NpuKind", "PowerMode", "VoiceSnippet"};
  EXPECT_EQ(types.entered(), entered);
  // The same names sorted by character code, not by entry. Capitals sort before small letters, so
  // LLMPrompt comes ahead of LogLevel.
  const std::vector<std::string> output = {
      "AdaptiveMachineProfile", "AppSettings", "AutoSubmitKey", "ClipboardHandling", "GpuKind",
      "KeyboardImplementation", "LLMPrompt", "LogLevel", "MachineScoreDetails", "MachineTier", "ModelUnloadTimeout",
      "NpuKind", "OverlayPosition", "PasteMethod", "PostProcessAction", "PostProcessProvider", "PowerMode",
      "RecordingMode", "RecordingRetentionPeriod", "SavedProcessingModel", "ShortcutBinding", "SoundTheme",
      "TranscriptionEngineMode", "TypingTool", "VoiceSnippet"};
  EXPECT_EQ(names(types.in_order()), output);

  // A second request changes nothing.
  EXPECT_EQ(app_settings_type_info(types), ref);
  EXPECT_EQ(voice_snippet_type_info(types).name, "VoiceSnippet");
  EXPECT_EQ(types.size(), 25u);
  EXPECT_EQ(types.entered(), entered);
}

TEST(SettingsTypeDescriptions, EarlierRequestIsReusedByReference) {
  TypeCollection types;
  // Asking for one member type first puts it at the front of the entry order. The later request
  // for the settings finds it there and refers to it, so the total stays at 25 rather than 26.
  const TypeRef timeout = model_unload_timeout_type_info(types);
  app_settings_type_info(types);
  EXPECT_EQ(types.size(), 25u);
  EXPECT_EQ(types.entered().front(), "ModelUnloadTimeout");
  const FieldDescription& f = field(record(types, "AppSettings"), "model_unload_timeout");
  // Stops the test before the next line dereferences the named reference, which is there to read
  // when the kind is Named.
  ASSERT_EQ(f.type.kind, Kind::Named);
  EXPECT_EQ(*f.type.named, timeout);
}

TEST(SettingsTypeDescriptions, FieldsAreTheStoredKeys) {
  TypeCollection types;
  app_settings_type_info(types);
  const RecordDescription& settings = record(types, "AppSettings");
  // The stored keys, then the one member only the pages' replies carry.
  ASSERT_EQ(settings.fields.size(), kAppSettingsFieldCount + 1);
  EXPECT_EQ(settings.fields.back().name, kCredentialStoreMember);
  EXPECT_TRUE(settings.fields.back().optional);
  std::vector<std::string> not_optional;
  // Stops one short of the end, leaving out the extra last member checked above. Position i must
  // match key i, so the order of the fields is checked too.
  for (size_t i = 0; i < kAppSettingsFieldCount; ++i) {
    EXPECT_EQ(settings.fields[i].name, app_settings_field_key(i));
    if (!settings.fields[i].optional) not_optional.push_back(settings.fields[i].name);
  }
  EXPECT_EQ(not_optional,
            (std::vector<std::string>{"bindings", "push_to_talk", "audio_feedback", "external_script_path"}));

  // Pairs each record type with the shape that lists its keys. The two are compared position by
  // position, so a key added, dropped or moved on one side alone fails here.
  const std::pair<std::string_view, const json_read::RecordShape*> records[] = {
      {"ShortcutBinding", &shortcut_binding_shape()},
      {"PostProcessProvider", &post_process_provider_shape()},
      {"LLMPrompt", &llm_prompt_shape()},
      {"PostProcessAction", &post_process_action_shape()},
      {"SavedProcessingModel", &saved_processing_model_shape()},
      {"VoiceSnippet", &voice_snippet_shape()},
      {"AdaptiveMachineProfile", &adaptive_machine_profile_shape()},
      {"MachineScoreDetails", &machine_score_details_shape()}};
  for (const auto& [name, shape] : records) {
    const RecordDescription& described = record(types, name);
    // Equal lengths are needed before both lists are indexed with the same i. A mismatch ends the
    // whole test, so the records after it are not compared.
    ASSERT_EQ(described.fields.size(), shape->keys.size()) << name;
    for (size_t i = 0; i < shape->keys.size(); ++i) EXPECT_EQ(described.fields[i].name, shape->keys[i]) << name;
  }
}

TEST(SettingsTypeDescriptions, NullableAndOptionalAreIndependent) {
  TypeCollection types;
  app_settings_type_info(types);
  const RecordDescription& settings = record(types, "AppSettings");
  const RecordDescription& profile = record(types, "AdaptiveMachineProfile");

  const FieldDescription& machine = field(settings, "adaptive_machine_profile");
  EXPECT_TRUE(machine.optional);
  // The nullable wrapper comes first and the named type sits inside it, so the kind is settled
  // before inner is followed.
  ASSERT_EQ(machine.type.kind, Kind::Nullable);
  EXPECT_EQ(machine.type.inner->kind, Kind::Named);
  EXPECT_EQ(machine.type.inner->named->name, "AdaptiveMachineProfile");

  // These two may hold null, yet their key has to be present: nullable without being optional. The
  // settings_version field below is the reverse, and adaptive_machine_profile above is both.
  for (const auto* f : {&field(settings, "external_script_path"), &field(profile, "secondary_model_id")}) {
    EXPECT_FALSE(f->optional) << f->name;
    EXPECT_EQ(f->type, DataType::nullable(DataType::primitive(Kind::Text))) << f->name;
  }
  EXPECT_TRUE(field(settings, "settings_version").optional);
  EXPECT_EQ(field(settings, "settings_version").type, DataType::primitive(Kind::U32));
  EXPECT_EQ(field(settings, "bindings").type,
            DataType::map(DataType::reference({"ShortcutBinding", "quillora::settings::ShortcutBinding"})));
  EXPECT_EQ(field(settings, "speaking_rate_pauses").type, DataType::list(DataType::primitive(Kind::U64)));
  EXPECT_EQ(field(profile, "on_battery").type, DataType::nullable(DataType::primitive(Kind::Boolean)));
  EXPECT_EQ(field(profile, "runtime_power_snapshot_at").type, DataType::nullable(DataType::primitive(Kind::U64)));
  EXPECT_EQ(field(record(types, "PostProcessAction"), "key").type, DataType::primitive(Kind::U8));
  EXPECT_TRUE(field(record(types, "PostProcessAction"), "model").optional);
  EXPECT_FALSE(field(record(types, "PostProcessAction"), "prompt").optional);

  // Collects the profile fields whose key must be present, in field order. The on_battery field is
  // nullable and absent from this list, so it is optional as well, while secondary_model_id is
  // nullable and still listed.
  std::vector<std::string> profile_required;
  for (const auto& f : profile.fields) {
    if (!f.optional) profile_required.push_back(f.name);
  }
  EXPECT_EQ(profile_required, (std::vector<std::string>{"machine_tier", "cpu_brand", "logical_cores", "total_memory_gb",
                                                        "low_power_cpu", "recommended_model_id", "secondary_model_id"}));
}

TEST(SettingsTypeDescriptions, EnumerationsDocsAndLocations) {
  TypeCollection types;
  app_settings_type_info(types);
  // Returns an enumeration's stored strings in declared order. It throws for a type that is not a
  // string enumeration. The comparisons below are of whole vectors, so reordering the values fails
  // as surely as renaming one.
  auto values = [&](std::string_view name) {
    std::vector<std::string> out;
    for (const auto& v : std::get<StringEnumShape>(named_type(types, name).shape).values) out.push_back(v.value);
    return out;
  };
  EXPECT_EQ(values("KeyboardImplementation"), (std::vector<std::string>{"gtk", "native_keyboard"}));
  EXPECT_EQ(values("ModelUnloadTimeout"), (std::vector<std::string>{"never", "immediately", "min2", "min5", "min10",
                                                                     "min15", "min30", "hour1", "sec5"}));
  EXPECT_EQ(values("RecordingRetentionPeriod"),
            (std::vector<std::string>{"preserve_limit", "days3", "weeks2", "months3"}));
  EXPECT_EQ(values("PowerMode"), (std::vector<std::string>{"normal", "saver", "unknown"}));

  const NamedTypeDescription& mode = named_type(types, "RecordingMode");
  // Eight line breaks make nine lines, blank ones included, with none left over at the end unless
  // a line is missing.
  EXPECT_EQ(std::count(mode.doc.begin(), mode.doc.end(), '\n'), 8);
  // The sentence is 50 characters and the two line breaks bring it to 52, so this also proves that
  // a blank line follows the summary.
  EXPECT_EQ(mode.doc.substr(0, 52), "How the user starts and stops a recording session.\n\n");
  EXPECT_NE(mode.doc.find("\n\n## Migration (T11)\n"), std::string::npos);
  EXPECT_EQ(std::get<StringEnumShape>(mode.shape).values[1].doc, "Hold shortcut to record, release to stop (default).");
  EXPECT_EQ(std::count(named_type(types, "VoiceSnippet").doc.begin(), named_type(types, "VoiceSnippet").doc.end(), '\n'), 1);
  EXPECT_TRUE(named_type(types, "AppSettings").doc.empty());
  const auto& retention = std::get<StringEnumShape>(named_type(types, "RecordingRetentionPeriod").shape).values;
  // Lines of a doc are joined by a single line break, with none after the last. The dash is
  // written as an escape to keep this source in ASCII.
  EXPECT_EQ(retention[0].doc,
            "Kept for deserialization compatibility with older settings files.\n"
            "Treated as `Months3` at runtime \u2014 \"never delete indefinitely\" is not\n"
            "a GDPR-compliant default.");
  EXPECT_TRUE(retention[1].doc.empty());

  const RecordDescription& settings = record(types, "AppSettings");
  EXPECT_EQ(field(settings, "whisper_mode").doc, "Boost microphone gain for whisper / low-volume recording.");
  EXPECT_EQ(field(settings, "settings_version").doc,
            "Schema version used to drive forward migrations.\n"
            "Never set this manually \u2014 it is managed by `migrate_settings`.");
  EXPECT_TRUE(field(settings, "push_to_talk").doc.empty());

  // The path is part of what is compared: LogLevel has a different one from the two types beside
  // it, so each type must carry the location of its own declaration.
  EXPECT_EQ(named_type(types, "AppSettings").location, (DeclarationLocation{"src/settings/mod", 292, 48}));
  EXPECT_EQ(named_type(types, "LogLevel").location, (DeclarationLocation{"src/settings/logging", 5, 56}));
  EXPECT_EQ(named_type(types, "PostProcessProvider").location, (DeclarationLocation{"src/settings/mod", 62, 63}));
}

}  // namespace
}  // namespace quillora::settings
