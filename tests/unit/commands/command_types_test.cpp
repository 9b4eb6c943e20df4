/*
 * Checks the type descriptions from which the page's client is generated. Collecting fills a
 * TypeCollection with the named types reached and yields one record per command; most tests share
 * one such result and look commands and types up in it by name. The records are compared with the
 * catalogue and the registered implementations, and the described types with JSON written by the
 * code that owns each type. The last test does the same for page events, comparing their emitted
 * payloads with the described payload types. Several totals are exact, so adding a command, a type
 * or a documentation text means updating them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>

#include "commands/audio_commands.h"
#include "commands/catalogue.h"
#include "commands/correction_commands.h"
#include "commands/shortcut_binding_commands.h"
#include "commands/command_registry.h"
#include "commands/command_types.h"
#include "context/app_context.h"
#include "core/event_sink.h"
#include "core/page_events.h"
#include "core/page_payload.h"
#include "core/settings_changed_event.h"
#include "diagnostics/observability_records.h"
#include "diagnostics/parakeet_quality.h"
#include "diagnostics/runtime_diagnostics.h"
#include "diagnostics/voice_feedback.h"
#include "history/file_transcription.h"
#include "history/history_entry.h"
#include "history/history_export.h"
#include "insertion/app_context_state.h"
#include "llm/llama_server.h"
#include "llm/ollama_control.h"
#include "meetings/records.h"
#include "meetings/weekly_report.h"
#include "models/model_info.h"
#include "settings/defaults.h"
#include "text/correction_tracker.h"
#include "text/dictionary_manager.h"
#include "text/voice_profile.h"
#include "test_support/type_conformance.h"
#include "transcription/transcription_manager.h"

namespace quillora::commands {
namespace {

using Kind = DataType::Kind;

// Events are sent through their catalogue constants only: a name with a JSON value is
// what a sink delivers, never what a caller sends.
template <typename Sink>
concept EmitsByName = requires(Sink& sink, const OrderedJson& payload) {
  // The expression is only tested for whether it would compile; nothing is emitted.
  sink.emit(std::string_view("history-updated"), payload);
};
// Checked at compile time: giving EventSink an accessible emit() that takes a name and a JSON
// value stops this file from building.
static_assert(!EmitsByName<EventSink>);

// Holds the command records together with the types their references name. Collecting fills
// `types` as a side effect and returns the records, so the two belong to the same run.
struct Collected {
  TypeCollection types;
  std::vector<CommandRecord> records;
  Collected() { records = collect_command_types(types); }

  const CommandRecord& command(std::string_view name) const {
    for (const auto& r : records)
      if (r.name == name) return r;
    // Throwing makes a misspelt or removed command fail the test with its name, and lets the
    // function return a reference without a null case. That reference lives as long as this
    // object.
    throw std::runtime_error("no command " + std::string(name));
  }
  const NamedTypeDescription& type(std::string_view name) const {
    for (const auto* d : types.in_order())
      if (d->ref.name == name) return *d;
    throw std::runtime_error("no type " + std::string(name));
  }
};

// The collection is built on first use and then shared by the tests of this process. It is const,
// so a test that needs to add types creates a TypeCollection of its own.
const Collected& collected() {
  static const Collected c;
  return c;
}

// Builds the reference from the collected description, so asking for a type that was not collected
// throws here and does not yield a reference to nothing.
DataType named_type(const Collected& c, std::string_view name) { return DataType::reference(c.type(name).ref); }

// Gives the declared names, such as provider_id, not the wire keys the page sends, such as
// providerId.
std::vector<std::string> argument_names(const CommandRecord& r) {
  std::vector<std::string> out;
  for (const auto& a : r.arguments) out.push_back(a.name);
  return out;
}

// Whether a type is, or holds, one that the catalogue's notation did not name.
bool reaches_unknown(const DataType& type) {
  // The search goes down through the inner type and the elements, so an unknown type inside a
  // tuple or a list is found too. It stops at a reference to a named type and looks at its name
  // alone, without opening the description; types that refer to each other therefore cannot make
  // it loop.
  if (type.kind == Kind::Unknown) return true;
  if (type.named && type.named->name == "unknown") return true;
  if (type.inner && reaches_unknown(*type.inner)) return true;
  for (const auto& e : type.elements)
    if (reaches_unknown(e)) return true;
  return false;
}

TEST(CommandTypes, OneRecordPerCatalogueCommandInOrderWithItsResultKind) {
  const auto& c = collected();
  const auto entries = catalogue();
  // Records and entries are paired by index below, so equal length has to be certain first.
  ASSERT_EQ(c.records.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const CommandRecord& r = c.records[i];
    const CatalogueEntry& entry = entries[i];
    EXPECT_EQ(r.name, entry.name);
    EXPECT_FALSE(r.deprecation) << r.name;
    EXPECT_EQ(r.asynchronous, entry.mode == ExecutionMode::Async) << r.name;
    // Every fallible command fails with a text; the others answer their value or nothing.
    if (entry.fallible) {
      // The two ASSERTs guard the dereferences after them. A fallible command has a result even
      // when it has no value to give: change_ptt_setting, for one, is described with an empty
      // tuple as its value.
      ASSERT_TRUE(r.result) << r.name;
      ASSERT_TRUE(r.result->error) << r.name;
      EXPECT_EQ(*r.result->error, DataType::primitive(Kind::Text)) << r.name;
    } else {
      // A command that cannot fail and answers nothing has no result at all, which differs from a
      // result with an empty tuple. The check on cancel_operation after the loop pins one such
      // command.
      EXPECT_EQ(r.result.has_value(), entry.result != "null") << r.name;
      if (r.result) {
        EXPECT_FALSE(r.result->error) << r.name;
      }
    }
    // Every type is one the generator knows.
    if (r.result) {
      EXPECT_FALSE(reaches_unknown(r.result->value)) << r.name;
    }
    for (const auto& a : r.arguments) EXPECT_FALSE(reaches_unknown(a.type)) << r.name << " " << a.name;
  }
  EXPECT_FALSE(c.command("cancel_operation").result);
}

// What the notation writes reads back as the same type; what it cannot write is empty.
TEST(CommandTypes, NotationWritesWhatItReads) {
  // Named types such as HistoryEntry are resolved while parsing, with this collection passed
  // along, so each notation is read in the same context as the ones before it.
  TypeCollection types;
  for (std::string_view notation :
       {"string", "u8", "usize", "null", "string or null", "array of HistoryEntry", "HistoryEntry or null",
        "[array of NoteEntry, boolean, u64]", "array of string or null"}) {
    auto type = parse_type_notation(notation, types);
    ASSERT_TRUE(type) << notation;
    EXPECT_EQ(type_notation(*type), notation);
  }
  using namespace type_builders;
  // "or null" applies to the whole array when read, so a list of nullable strings written as
  // "array of string or null" would come back as a nullable list of strings. The writer answers an
  // empty text instead.
  EXPECT_EQ(type_notation(list(nullable(str()))), "");
  EXPECT_EQ(type_notation(map(str())), "");
  EXPECT_EQ(type_notation(prim(Kind::Unknown)), "");
  // One element that cannot be written empties the whole tuple's notation, even though the string
  // beside it could be written.
  EXPECT_EQ(type_notation(tuple({str(), map(str())})), "");
}

TEST(CommandTypes, ArgumentsAreThePageSuppliedOnesUnderTheirDeclaredNames) {
  const auto& c = collected();
  const std::pair<std::string_view, std::vector<std::string>> cases[] = {
      {"change_post_process_api_key_setting", {"provider_id", "api_key"}},
      {"change_adaptive_vocabulary_enabled_setting", {"_enabled"}},
      {"change_adaptive_voice_profile_enabled_setting", {"_enabled"}},
      {"record_correction", {"from", "to", "_add_to_dict"}},
      {"export_support_package", {"path", "support_report"}},
      {"get_app_settings", {}},
  };
  // The expected names keep a leading underscore where the declaration has one, and
  // get_app_settings has an empty list because the page supplies nothing to it.
  for (const auto& [name, expected] : cases) EXPECT_EQ(argument_names(c.command(name)), expected) << name;
  // wire_key() drops the leading underscore, so _enabled travels as "enabled"; in the same way
  // _add_to_dict travels as addToDict.
  EXPECT_EQ(wire_key(c.command("change_adaptive_vocabulary_enabled_setting").arguments[0].name), "enabled");
}

// The declared names must travel under the wire keys the catalogue and the registered
// implementations use, or the generated client would send keys nobody reads.
TEST(CommandTypes, ArgumentNamesAgreeWithTheCatalogueAndTheImplementations) {
  const auto& c = collected();
  auto table = build_command_table();
  ASSERT_TRUE(table) << table.error().message;
  std::map<std::string_view, const Command*> registered;
  for (const Command* command : (*table)->commands()) registered[command->name] = command;
  // The loop below skips a record without a registered command, so a nearly empty table would let
  // its last comparison pass unnoticed. This lower bound prevents that.
  ASSERT_GT(registered.size(), 150u);

  for (size_t i = 0; i < c.records.size(); ++i) {
    const CommandRecord& r = c.records[i];
    std::string keys;
    // Rebuilds the catalogue's blank-separated form from the declared names: from, to and
    // _add_to_dict give "from to addToDict". The order of the arguments counts as well as their
    // spelling.
    for (const auto& a : r.arguments) keys += (keys.empty() ? "" : " ") + wire_key(a.name);
    EXPECT_EQ(keys, catalogue()[i].wire_keys) << r.name;
    auto it = registered.find(r.name);
    if (it == registered.end()) continue;
    std::vector<std::string> declared;
    // Parameters of other kinds are left out, since the records list just the arguments that the
    // page sends.
    for (const auto& p : it->second->params)
      if (p.kind == ParamKind::Argument) declared.push_back(p.name);
    EXPECT_EQ(argument_names(r), declared) << r.name;
  }
}

TEST(CommandTypes, ResultAndArgumentTypes) {
  const auto& c = collected();
  const DataType text = DataType::primitive(Kind::Text);
  const DataType boolean = DataType::primitive(Kind::Boolean);
  // `value` is the type on success, and `fallible` tells whether an error type stands beside it. A
  // nullable value and a failure are independent: load_secure_auth_token may answer null and may
  // also fail.
  const struct {
    std::string_view command;
    DataType value;
    bool fallible;
  } results[] = {
      {"get_history_entries_paginated",
       DataType::tuple({DataType::list(named_type(c, "HistoryEntry")), boolean, DataType::primitive(Kind::U64)}), true},
      {"is_laptop", boolean, true},
      {"check_apple_intelligence_available", boolean, false},
      {"change_ptt_setting", DataType::tuple({}), true},
      {"get_app_settings", named_type(c, "AppSettings"), true},
      {"load_secure_auth_token", DataType::nullable(text), true},
      {"sync_dictionary_to_profile", DataType::primitive(Kind::Usize), true},
      {"get_recent_apps", DataType::list(named_type(c, "RecentAppEntry")), false},
  };
  for (const auto& r : results) {
    const CommandRecord& record = c.command(r.command);
    // A command without a result would make the next two lines dereference an empty optional, so
    // the test stops here in that case.
    ASSERT_TRUE(record.result) << r.command;
    EXPECT_EQ(record.result->value, r.value) << r.command;
    EXPECT_EQ(record.result->error.has_value(), r.fallible) << r.command;
  }
  // Arguments are checked by position, so inserting one before the fourth moves the indices used
  // here.
  const auto& add_action = c.command("add_post_process_action").arguments;
  EXPECT_EQ(add_action[0].type, DataType::primitive(Kind::U8));
  EXPECT_EQ(add_action[3].type, DataType::nullable(text));
  EXPECT_EQ(c.command("set_active_note").arguments[0].type, DataType::nullable(DataType::primitive(Kind::I64)));
  EXPECT_EQ(c.command("list_voice_feedback_command").arguments[0].type,
            DataType::nullable(DataType::primitive(Kind::Usize)));
}

TEST(CommandTypes, DocumentedCommandsKeepTheBlankOfEveryCommentLine) {
  const auto& c = collected();
  size_t documented = 0;
  for (const auto& r : c.records) {
    if (r.documentation.empty()) continue;
    ++documented;
    size_t start = 0;
    // Steps from line to line: the text " a\n b" is checked at offset 0 and again at offset 3,
    // after the line break. An empty line in the middle would fail, because the character found
    // there is the line break and not a blank. A line break at the very end finishes the loop
    // without another check.
    while (start < r.documentation.size()) {
      EXPECT_EQ(r.documentation[start], ' ') << r.name;
      const size_t end = r.documentation.find('\n', start);
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  // Adding documentation to a command, or removing it, changes this count.
  EXPECT_EQ(documented, 35u);
  EXPECT_FALSE(c.command("initialize_shortcuts").documentation.empty());
  EXPECT_TRUE(c.command("change_binding").documentation.empty());
}

TEST(CommandTypes, CollectionHoldsEachReachedTypeOnceAndNothingDangles) {
  const auto& c = collected();
  // The collection's own size and the number of distinct names are both pinned at 77. If they
  // disagree, a type was entered twice or left out of the order.
  EXPECT_EQ(c.types.size(), 77u);
  std::set<std::string> names;
  for (const auto* d : c.types.in_order()) EXPECT_TRUE(names.insert(d->ref.name).second) << d->ref.name;
  EXPECT_EQ(names.size(), 77u);
  EXPECT_TRUE(names.count("ShortcutBinding"));  // reached through BindingResponse only
  EXPECT_TRUE(names.count("VoiceRuntimeAdjustment"));
  EXPECT_EQ(dangling_type_references(c.types), std::vector<std::string>{});

  // A second collection into the same types adds nothing.
  TypeCollection types;
  // A local collection is used because the shared one is const.
  collect_command_types(types);
  const auto first = types.entered();
  collect_command_types(types);
  // The whole list of entered types is compared, not just its length, so the second run may
  // neither add nor rearrange anything.
  EXPECT_EQ(types.entered(), first);
  EXPECT_EQ(types.size(), 77u);

  // A reference nobody describes is reported.
  TypeCollection partial;
  // Describing the runtime diagnostics by themselves leaves their references to the voice profile
  // types without a description. In the full collection those types are entered as well, which is
  // why the same check finds nothing there.
  diagnostics::runtime_diagnostics_type_info(partial);
  const auto missing = dangling_type_references(partial);
  EXPECT_EQ(missing, (std::vector<std::string>{"VoiceProfile", "VoiceProfileSegment", "VoiceRuntimeAdjustment"}));
}

TEST(CommandTypes, TypesOfThisSubsystemAndEnumerationSpellings) {
  const auto& c = collected();
  // std::get throws if the shape is not a record, so a type that turned into an enumeration fails
  // the test here.
  const auto& binding = std::get<RecordDescription>(c.type("BindingResponse").shape);
  ASSERT_EQ(binding.fields.size(), 3u);
  EXPECT_EQ(binding.fields[1].type, DataType::nullable(named_type(c, "ShortcutBinding")));
  const auto& change = c.type("ImplementationChangeResult");
  // The leading blank belongs to the expected text: documentation is kept with the blank that
  // follows the comment sign.
  EXPECT_EQ(change.doc, " Result of changing keyboard implementation");
  EXPECT_EQ(std::get<RecordDescription>(change.shape).fields[1].doc,
            " List of binding IDs that were reset to defaults due to incompatibility");

  // Enumerations carry the spelling that travels, the one the settings file uses.
  std::vector<std::string> timeouts;
  for (const auto& v : std::get<StringEnumShape>(c.type("ModelUnloadTimeout").shape).values)
    timeouts.push_back(v.value);
  EXPECT_NE(std::find(timeouts.begin(), timeouts.end(), "min2"), timeouts.end());
  // A general conversion to snake case could put an underscore before the digit. The settings file
  // has none, so that spelling must not appear among the values.
  EXPECT_EQ(std::find(timeouts.begin(), timeouts.end(), "min_2"), timeouts.end());

  const auto& summary = std::get<RecordDescription>(c.type("VoiceFeedbackSummary").shape);
  // Each element is a pair written as a two-element array, not as an object with named keys; the
  // summary sample in the next test, {"fr", 2}, has this form.
  EXPECT_EQ(summary.fields[1].type, DataType::list(DataType::tuple({DataType::primitive(Kind::Text),
                                                                    DataType::primitive(Kind::Usize)})));
  const auto& input = std::get<RecordDescription>(c.type("VoiceFeedbackInput").shape);
  // An optional field may be missing from the JSON altogether. The shorter VoiceFeedbackInput
  // sample in the next test conforms just because the fields it leaves out are marked this way.
  EXPECT_FALSE(input.fields[0].optional);
  EXPECT_TRUE(input.fields[2].optional);
}

// A described type must have the form of the JSON its owner writes (keys in order, each
// value of its declared type): the client is typed from the description, the pages
// receive the owner's JSON. Lists hold one element so their element type is checked.
TEST(CommandTypes, TypesMatchTheOwnersJsonForms) {
  const auto& c = collected();
  // Default values would leave lists empty and optionals null, and then nothing would show the
  // form of what they hold. The samples from here on fill the nested parts before they are
  // converted.
  text::LearningStats stats;
  stats.top_corrections.push_back({});
  history::AudioTranscriptionDetail detail;
  detail.segments.push_back({});
  transcription::TranscriptionConfidencePayload payload;
  payload.words.push_back({});
  history::HistoryEntry entry;
  entry.confidence_payload = payload;
  meetings::WeeklyReport report;
  report.daily_sessions = {3};
  report.insights.push_back({"growth", "+10 %", 10.0f});
  diagnostics::VoiceFeedbackSummary summary;
  summary.top_languages = {{"fr", 2}};
  // The two BindingResponse samples complement each other: a refusal has no binding but an error
  // text, and a success has a binding but no error. Together they check both nullable fields with
  // and without a value.
  BindingResponse refused{false, std::nullopt, "Shortcut taken"};
  BindingResponse changed{true, settings::build_default_settings().bindings.at("transcribe"), std::nullopt};

  // OrderedJson keeps keys in the order they were written, which the comparison needs because a
  // different order counts as a departure. Types with more than one possible outcome appear more
  // than once: OllamaStatus must have the same form for a successful reply and for status 500.
  const std::pair<std::string_view, OrderedJson> cases[] = {
      {"AppTranscriptionContext", context::app_context_to_json({})},
      {"AudioDevice", to_json(AudioDevice{})},
      {"CustomSounds", to_json(CustomSounds{})},
      {"BindingResponse", to_json(refused)},
      {"BindingResponse", to_json(changed)},
      {"ImplementationChangeResult", implementation_change_result_json({"transcribe"})},
      {"UserProfile", user_profile_json({"Quillora"})},
      {"ModelLoadStatus", transcription::to_json(transcription::ModelLoadStatus{true, "m"})},
      {"TranscriptionConfidencePayload", OrderedJson::parse(payload.serialize())},
      {"ModelInfo", models::to_json(models::ModelInfo{})},
      {"HistoryEntry", history::to_json(entry)},
      {"HistoryStats", history::to_json(history::HistoryStats{})},
      {"AudioTranscriptionDetail", history::to_json(detail)},
      {"NoteEntry", meetings::to_json(meetings::NoteEntry{})},
      {"MeetingEntry", meetings::to_json(meetings::MeetingEntry{})},
      {"MeetingSegmentEntry", meetings::to_json(meetings::MeetingSegmentEntry{})},
      {"WeeklyReport", meetings::to_json(report)},
      {"DictionaryEntry", text::dictionary_entry_to_json({})},
      {"CorrectionSuggestion", text::suggestion_json({})},
      {"LearningStats", text::learning_stats_json(stats)},
      {"VoiceProfile", text::voice_profile_json({})},
      {"VoiceProfileSegment", text::voice_profile_segment_json({})},
      {"RecentAppEntry", insertion::recent_app_entry_to_json({})},
      {"AppContextOverride", insertion::app_context_override_to_json({})},
      {"OllamaStatus", llm::ollama_status_from_reply(200, R"({"models": [{"name": "llama3", "size": 2147483648}]})")},
      {"OllamaStatus", llm::ollama_status_from_reply(500, "")},
      {"LlamaServerStatus", llm::llama_server_status(llm::LlamaServerEnv{})},
      {"LifecycleStateEvent", diagnostics::to_json(diagnostics::LifecycleStateEvent{})},
      {"RuntimeErrorEvent", diagnostics::to_json(diagnostics::RuntimeErrorEvent{})},
      {"PipelineStepTiming", diagnostics::to_json(diagnostics::PipelineStepTiming{})},
      {"PipelineProfileEvent", diagnostics::to_json(diagnostics::PipelineProfileEvent{})},
      {"ParakeetSessionDiagnostics", diagnostics::to_json(diagnostics::ParakeetSessionDiagnostics{})},
      {"ParakeetDiagnosticsSnapshot", diagnostics::to_json(diagnostics::ParakeetDiagnosticsSnapshot{})},
      {"RuntimeDiagnostics", diagnostics::to_json(diagnostics::RuntimeDiagnostics{})},
      {"VoiceFeedbackEntry", diagnostics::to_json(diagnostics::VoiceFeedbackEntry{})},
      {"VoiceFeedbackSummary", diagnostics::to_json(summary)},
  };
  // type_departure() answers a description of the first mismatch or an empty text, so a failure
  // here shows what differs.
  for (const auto& [name, json] : cases)
    EXPECT_EQ(test_support::type_departure(json, named_type(c, name), c.types), "") << name;

  // The one type the pages send: what it declares is what the owner's reader takes.
  const OrderedJson full = {{"expected_text", "a"}, {"actual_text", "b"}, {"notes", nullptr},
                            {"selected_language", "fr"}, {"tags", {"noise"}}, {"keep_audio_reference", true}};
  // Holds the required fields alone, whereas the full sample also has a null and a non-empty list.
  // Both have to satisfy the description and the reader, so marking a field optional in just one
  // of those two places fails.
  const OrderedJson required = {{"expected_text", "a"}, {"actual_text", "b"}};
  for (const OrderedJson& input : {full, required}) {
    EXPECT_EQ(test_support::type_departure(input, named_type(c, "VoiceFeedbackInput"), c.types), "") << input.dump();
    // The reader takes a Json and the sample is an OrderedJson, hence the detour through text.
    EXPECT_TRUE(diagnostics::read_voice_feedback_input(Json::parse(input.dump()))) << input.dump();
  }
}

TEST(CommandTypes, TheFormCheckFindsADeparture) {
  const auto& c = collected();
  // Shows that the check used above can fail at all. The first three samples vary one type: a text
  // in place of a boolean, the keys in the wrong order, and current_model missing. The last shows
  // that nullable is not optional: the key has to be there even when its value is null.
  const std::pair<std::string_view, const char*> cases[] = {
      {"ModelLoadStatus", R"({"is_loaded": "yes", "current_model": null})"},
      {"ModelLoadStatus", R"({"current_model": null, "is_loaded": true})"},
      {"ModelLoadStatus", R"({"is_loaded": true})"},
      {"LlamaServerStatus", R"({"binary_ready": true, "model_ready": true, "server_running": true, "port": -1})"},
      {"LearningStats", R"({"total_corrections_recorded": 1, "distinct_corrections": 1, "dictionary_entries": 0,
                            "auto_learned_pairs": 0, "top_corrections": [{"from": "a", "to": "b"}]})"},
      {"RecentAppEntry", R"({"process_name": "x", "window_title": null, "category": "spreadsheet",
                             "detected_at_ms": 1})"},
  };
  for (const auto& [name, text] : cases)
    EXPECT_NE(test_support::type_departure(OrderedJson::parse(text), named_type(c, name), c.types), "") << text;
}

TEST(CommandTypes, NotationErrorsAndTheWrittenForm) {
  TypeCollection types;
  for (std::string_view bad : {"", "Nonexistent", "[string, boolean", "array of Mystery", "u128"})
    EXPECT_FALSE(parse_type_notation(bad, types)) << bad;
  // A failed parse must leave nothing behind, including "array of Mystery", where the unknown name
  // comes after a valid beginning.
  EXPECT_EQ(types.size(), 0u);
  auto pair = parse_type_notation("[array of string or null, u8]", types);
  ASSERT_TRUE(pair);
  // Confirms how the notation binds: in "[array of string or null, u8]" the first element is a
  // nullable list, not a list of nullable strings.
  EXPECT_EQ(*pair, DataType::tuple({DataType::nullable(DataType::list(DataType::primitive(Kind::Text))),
                                    DataType::primitive(Kind::U8)}));

  const auto& c = collected();
  const OrderedJson json = command_types_to_json(c.records, c.types);
  ASSERT_EQ(json["commands"].size(), 214u);
  ASSERT_EQ(json["types"].size(), 77u);
  // The explicit return type keeps this a reference into `json`; with a deduced type each call
  // would copy the command. The references below are valid as long as `json` is neither changed
  // nor destroyed.
  auto command_json = [&](std::string_view name) -> const OrderedJson& {
    for (const auto& command : json["commands"])
      if (command["name"] == name) return command;
    throw std::runtime_error("no command " + std::string(name));
  };
  const OrderedJson& cancel = command_json("cancel_operation");
  // Absent parts are left out of the written form and not written as null, so a reader of it has
  // to test for the key.
  EXPECT_FALSE(cancel.contains("result"));
  EXPECT_FALSE(cancel.contains("deprecation"));
  for (const auto& t : json["types"]) {
    if (t["name"] == "AppSettings") {
      EXPECT_EQ(t["source_location"], "src\\settings\\mod:292:48");
    }
    if (t["name"] == "RecordingMode") {
      EXPECT_EQ(t["documentation"].get<std::string>().substr(0, 5), " How ");
    }
  }
  const OrderedJson& paginated = command_json("get_history_entries_paginated");
  // A plain type is written as a bare string, and a composed one as an object with a single key
  // that tells its kind. These objects nest, as in the tuple whose first element is a list of a
  // named type.
  EXPECT_EQ(paginated["result"]["ok"].dump(), R"({"tuple":[{"list":{"named":"HistoryEntry"}},"boolean","u64"]})");
  EXPECT_EQ(paginated["result"]["error"], "string");
}

// The event catalogue as the pages' listeners are generated from it: each event's name,
// the listener's constant and the payload's written type, and the payload's JSON as the
// emitters write it, which the written type must describe.
TEST(PageEventCatalogue, NamePayloadAndPageType) {
  TypeCollection types;
  // The steps depend on each other: collecting the events enters their payload types into `types`,
  // and those have to be there before the collection is written out on the next line. The events
  // are added to that JSON last. The command list is left empty because this test reads none.
  const PageEventTypes described = collect_page_event_types(types);
  OrderedJson description = command_types_to_json({}, types);
  add_page_events(description, described);

  std::map<std::string, OrderedJson> payload_of;
  std::set<std::string> constants;
  for (const auto& event : description["events"]) {
    // emplace() does not replace an existing entry and reports false, so two events with one name
    // are caught here. The listener constants get the same check on the next line, since two equal
    // ones would collide in the generated code.
    EXPECT_TRUE(payload_of.emplace(event["name"], event["payload"]).second) << event["name"];
    EXPECT_TRUE(constants.insert(event["constant"].get<std::string>()).second) << event["constant"];
  }
  std::map<std::string, OrderedJson> type_of;
  for (const auto& type : description["types"]) type_of.emplace(type["name"], type);

  // One expectation: the described type of an event's payload, and optionally a sample of what is
  // emitted for it. The last three cases leave both texts empty, so for them just the described
  // type is compared.
  struct Case {
    std::string_view name;
    std::string_view payload_type;  // as the generator reads it
    std::string written;            // a payload as emitted
    std::string_view wire;
  };
  using namespace page_events;
  // Written as an emit writes it: by the writer its event's constant carries.
  auto emitted = []<typename P>(const Event<P>& event, const std::type_identity_t<P>& payload) {
    // The writer gets the payload's address, and the result is turned into text before the call
    // returns, so nothing refers to the temporary payload afterwards.
    return page_payload(event.writer, &payload).dump();
  };
  // The samples pin the less obvious results. NAN becomes null because JSON has no such number,
  // and 0.1f is written as 0.1 without the digits of a widened double. An empty `text` in
  // transcription-preview is written as null, while an empty `reset_bindings` in settings-changed
  // is left out altogether.
  const Case cases[] = {
      {"history-updated", R"({"tuple":[]})", emitted(kHistoryUpdated, NoPayload{}), "null"},
      {"mic-level", R"({"list":"f32"})", emitted(kMicLevel, {0.5f, NAN, 0.1f}), "[0.5,null,0.1]"},
      {"transcription-preview", R"({"named":"TranscriptionPreview"})",
       emitted(kTranscriptionPreview, {7, PreviewStage::processing, true, std::nullopt}),
       R"({"operation_id":7,"stage":"processing","stable":true,"text":null})"},
      {"show-overlay", R"({"oneOf":["string",{"named":"OverlayError"}]})", emitted(kShowOverlay, OverlayShown("recording")),
       R"("recording")"},
      {"show-overlay", R"({"oneOf":["string",{"named":"OverlayError"}]})",
       emitted(kShowOverlay, OverlayError{"error", "mic", "No microphone"}),
       R"({"state":"error","code":"mic","message":"No microphone"})"},
      {"settings-changed", R"({"named":"SettingsChanged"})",
       emitted(kSettingsChanged, {"debug_mode", true, std::nullopt}), R"({"setting":"debug_mode","value":true})"},
      {"settings-changed", R"({"named":"SettingsChanged"})",
       emitted(kSettingsChanged, {"keyboard_implementation", "native_keyboard", std::vector<std::string>{"cancel"}}),
       R"({"setting":"keyboard_implementation","value":"native_keyboard","reset_bindings":["cancel"]})"},
      {"action-unavailable", R"({"named":"ActionUnavailable"})", emitted(kActionUnavailable, {3, "Translate", "no_provider"}),
       R"({"key":3,"name":"Translate","reason":"no_provider"})"},
      {"deep-link://new-url", R"({"list":"string"})", emitted(kDeepLinkNewUrl, {"quillora://a"}),
       R"(["quillora://a"])"},
      {"whisper-mode-changed", R"("boolean")", emitted(kWhisperModeChanged, true), "true"},
      {"runtime-error", R"({"named":"RuntimeErrorEvent"})", "", ""},
      {"meeting-created", R"({"named":"MeetingEntry"})", "", ""},
      {"startup-warmup-changed", R"({"named":"StartupWarmupStatus"})", "", ""},
  };
  for (const Case& c : cases) {
    // Several cases share an event name, so the written payload is added to failure messages to
    // tell them apart.
    SCOPED_TRACE(std::string(c.name) + " " + c.written);
    // Without this check the operator[] below would insert an empty entry for an unknown event,
    // and the failure would not say that the event is missing.
    ASSERT_TRUE(payload_of.contains(std::string(c.name)));
    const OrderedJson& payload_type = payload_of[std::string(c.name)];
    EXPECT_EQ(payload_type.dump(), c.payload_type);
    EXPECT_EQ(c.written, c.wire);
    // A record's written members are its described fields, in order; an omitted one is
    // described as optional.
    const OrderedJson written = c.written.empty() ? OrderedJson() : OrderedJson::parse(c.written);
    // Only objects have fields to compare. This skips lists, plain values and the null that stands
    // for a case without a sample.
    if (!written.is_object()) continue;
    // The show-overlay payload is a choice of types and has no "named" key of its own. Its text
    // form was skipped above, so an object that gets here is the OverlayError alternative.
    std::string record = payload_type.contains("named") ? payload_type["named"].get<std::string>() : "OverlayError";
    ASSERT_TRUE(type_of.contains(record));
    std::vector<std::string> keys, fields;
    for (const auto& [key, value] : written.items()) keys.push_back(key);
    // A required field is always expected, an optional one just when the sample wrote it. For
    // debug_mode this gives setting and value; for keyboard_implementation it adds reset_bindings.
    for (const auto& field : type_of[record]["body"]["record"])
      if (!field["optional"].get<bool>() || written.contains(field["name"])) fields.push_back(field["name"]);
    // Comparing the two lists whole catches a missing key, an undescribed key and a different
    // order alike.
    EXPECT_EQ(keys, fields);
  }
}

}  // namespace
}  // namespace quillora::commands
