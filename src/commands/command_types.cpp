#include "commands/command_types.h"

#include <functional>
#include <map>
#include <set>

#include <fmt/format.h>

#include "commands/audio_commands.h"
#include "commands/catalogue.h"
#include "context/app_context.h"
#include "diagnostics/runtime_diagnostics.h"
#include "diagnostics/voice_feedback.h"
#include "history/history_entry.h"
#include "meetings/records.h"
#include "models/model_info.h"
#include "text/voice_profile.h"

namespace quillora::commands {

namespace {

using settings::DataType;
using settings::TypeCollection;
using settings::TypeRef;
using namespace settings::type_builders;

TypeRef exported_ref(std::string_view name) {
  return {std::string(name), "quillora::commands::exported::" + std::string(name)};
}

struct Field {
  std::string_view name;
  DataType type;
  std::string_view doc = {};
  bool optional = false;
};

settings::RecordShape record(std::vector<Field> fields) {
  settings::RecordShape shape;
  for (auto& f : fields) shape.fields.push_back({std::string(f.name), std::string(f.doc), f.optional, false, f.type});
  return shape;
}

TypeRef exported_record(TypeCollection& t, std::string_view name, settings::DeclarationLocation location,
                        const std::function<std::vector<Field>()>& fields, std::string_view doc = {}) {
  return settings::describe_type(
      t, exported_ref(name), std::move(location), [&] { return record(fields()); }, std::string(doc));
}

TypeRef exported_enum(TypeCollection& t, std::string_view name, settings::DeclarationLocation location,
                      std::vector<std::string_view> values) {
  return settings::describe_type(t, exported_ref(name), std::move(location),
                                 [&] { return settings::string_enum_of(values); });
}

const DataType kU32 = prim(Kind::U32);
const DataType kU64 = prim(Kind::U64);
const DataType kI64 = prim(Kind::I64);
const DataType kUsize = prim(Kind::Usize);

// The records this export builds itself; their owners produce the values.
TypeRef binding_response(TypeCollection& t) {
  return exported_record(t, "BindingResponse", {"src/shortcut/mod", 187, 21}, [&t] {
    return std::vector<Field>{{"success", boolean()},
                              {"binding", nullable(named(settings::shortcut_binding_type_info(t)))},
                              {"error", nullable(str())}};
  });
}

TypeRef implementation_change_result(TypeCollection& t) {
  return exported_record(
      t, "ImplementationChangeResult", {"src/shortcut/mod", 355, 21},
      [] {
        return std::vector<Field>{
            {"success", boolean()},
            {"reset_bindings", list(str()), " List of binding IDs that were reset to defaults due to incompatibility"}};
      },
      " Result of changing keyboard implementation");
}

TypeRef startup_warmup_status(TypeCollection& t) {
  const std::string source = "src/runtime/startup_warmup";
  return exported_record(t, "StartupWarmupStatus", {source, 34, 48}, [&] {
    TypeRef phase = exported_enum(t, "StartupWarmupPhase", {source, 13, 54}, {"idle", "preparing", "ready", "failed"});
    TypeRef reason = exported_enum(t, "StartupWarmupReason", {source, 22, 54},
                                   {"no_model_selected", "model_not_downloaded", "preparing_microphone",
                                    "preparing_model", "ready", "microphone_error", "model_error"});
    return std::vector<Field>{{"phase", named(phase)},
                              {"reason", named(reason)},
                              {"can_record", boolean()},
                              {"microphone_checked", boolean()},
                              {"microphone_ready", boolean()},
                              {"model_ready", boolean()},
                              {"blocking_reason", nullable(str())},
                              {"message", str()},
                              {"detail", nullable(str())},
                              {"updated_at_ms", kU64}};
  });
}

TypeRef custom_sounds(TypeCollection& t) {
  return exported_record(t, "CustomSounds", {"src/commands/audio", 11, 21},
                         [] { return std::vector<Field>{{"start", boolean()}, {"stop", boolean()}}; });
}

TypeRef model_load_status(TypeCollection& t) {
  return exported_record(t, "ModelLoadStatus", {"src/commands/transcription", 10, 21}, [] {
    return std::vector<Field>{{"is_loaded", boolean()}, {"current_model", nullable(str())}};
  });
}

TypeRef recent_app_entry(TypeCollection& t) {
  return exported_record(
      t, "RecentAppEntry", {"src/runtime/context_detector", 152, 48},
      [&t] {
        return std::vector<Field>{{"process_name", str()},
                                  {"window_title", nullable(str())},
                                  {"category", named(context::app_context_category_type_info(t))},
                                  {"detected_at_ms", kU64}};
      },
      " An entry of the list of recently detected applications (the last N dictation sessions).");
}

TypeRef app_context_override(TypeCollection& t) {
  return exported_record(
      t, "AppContextOverride", {"src/runtime/context_detector", 144, 48},
      [&t] {
        return std::vector<Field>{
            {"process_name", str(), " Same key format as `AppTranscriptionContext::process_name`."},
            {"category", named(context::app_context_category_type_info(t))}};
      },
      " User-defined category override for a specific process.");
}

TypeRef dictionary_entry(TypeCollection& t) {
  return exported_record(t, "DictionaryEntry", {"src/processing/dictionary", 153, 48},
                         [] { return std::vector<Field>{{"from", str()}, {"to", str()}}; });
}

TypeRef correction_suggestion(TypeCollection& t) {
  return exported_record(
      t, "CorrectionSuggestion", {"src/commands/corrections", 165, 48},
      [] {
        return std::vector<Field>{
            {"from", str(), " The original (wrong) word or phrase."},
            {"to", str(), " The corrected word or phrase."},
            {"count", kU32,
             " How many times this exact correction has been recorded (including this one, if `record` was called)."},
            {"already_in_dict", boolean(), " True if `from` is already in the dictionary."},
            {"auto_add", boolean(), " True if the count has reached the auto-add threshold."}};
      },
      " A suggested dictionary entry derived from a user correction.");
}

TypeRef top_correction(TypeCollection& t) {
  return exported_record(
      t, "TopCorrection", {"src/commands/corrections", 13, 48},
      [] { return std::vector<Field>{{"from", str()}, {"to", str()}, {"count", kU32}}; },
      " A single entry in the top-corrections list.");
}

TypeRef learning_stats(TypeCollection& t) {
  return exported_record(
      t, "LearningStats", {"src/commands/corrections", 21, 48},
      [&t] {
        return std::vector<Field>{
            {"total_corrections_recorded", kU32,
             " Total number of correction events recorded (may include repeated pairs)."},
            {"distinct_corrections", kUsize, " Number of distinct (from, to) pairs seen at least once."},
            {"dictionary_entries", kUsize, " Total entries in the user dictionary (manual + auto-learned)."},
            {"auto_learned_pairs", kUsize, " Pairs that have reached the auto-add threshold (\u2265 AUTO_ADD_THRESHOLD)."},
            {"top_corrections", list(named(top_correction(t))), " Top 5 most-corrected pairs, sorted by count descending."}};
      },
      " Aggregated stats about what Quillora has learned from user corrections.");
}

TypeRef user_profile(TypeCollection& t) {
  return exported_record(
      t, "UserProfile", {"src/commands/corrections", 79, 48},
      [] {
        return std::vector<Field>{
            {"learned_terms", list(str()), " Words the model knows to look for (custom_words in settings)."},
            {"auto_synced_count", kUsize, " How many of those were synced automatically from the dictionary."}};
      },
      " The user's learned vocabulary profile.");
}

TypeRef history_stats(TypeCollection& t) {
  return exported_record(t, "HistoryStats", {"src/commands/history", 208, 48}, [] {
    return std::vector<Field>{{"total_entries", kI64},
                              {"total_words", kI64},
                              {"entries_today", kI64},
                              {"entries_this_week", kI64},
                              {"most_used_model", nullable(str())}};
  });
}

TypeRef audio_transcription_detail(TypeCollection& t) {
  return exported_record(t, "AudioTranscriptionDetail", {"src/commands/history", 405, 34}, [&t] {
    TypeRef segment = exported_record(t, "AudioTranscriptSegment", {"src/commands/history", 398, 34}, [] {
      return std::vector<Field>{{"start_ms", kI64}, {"end_ms", kI64}, {"text", str()}};
    });
    return std::vector<Field>{{"text", str()}, {"segments", list(named(segment))}};
  });
}

TypeRef ollama_status(TypeCollection& t) {
  return exported_record(t, "OllamaStatus", {"src/commands/ollama", 14, 28}, [&t] {
    TypeRef model = exported_record(t, "OllamaModelInfo", {"src/commands/ollama", 8, 28}, [] {
      return std::vector<Field>{{"name", str()}, {"size_gb", prim(Kind::F32)}};
    });
    return std::vector<Field>{{"available", boolean()}, {"models", list(named(model))}};
  });
}

TypeRef llama_server_status(TypeCollection& t) {
  return exported_record(t, "LlamaServerStatus", {"src/llm/llama_server", 636, 41}, [] {
    return std::vector<Field>{{"binary_ready", boolean()},
                              {"model_ready", boolean()},
                              {"server_running", boolean()},
                              {"port", prim(Kind::U16)}};
  });
}

TypeRef weekly_report(TypeCollection& t) {
  return exported_record(
      t, "WeeklyReport", {"src/commands/report", 31, 48},
      [&t] {
        TypeRef insight = exported_record(
            t, "WeeklyInsight", {"src/commands/report", 18, 48},
            [] {
              return std::vector<Field>{
                  {"kind", str(),
                   " Machine-readable category: \"peak_time\" | \"growth\" | \"decline\" | \"learning\" | \"habit\" | "
                   "\"milestone\""},
                  {"message", str(), " Human-readable message in French, shown by the frontend as-is."},
                  {"value", nullable(prim(Kind::F32)), " The number behind the message, where there is one."}};
            },
            " A single actionable insight derived from the weekly data.");
        return std::vector<Field>{{"period_start_ts", kI64},
                                  {"period_end_ts", kI64},
                                  {"sessions_this_week", kI64},
                                  {"sessions_last_week", kI64},
                                  {"words_this_week", kI64},
                                  {"words_last_week", kI64},
                                  {"avg_words_per_session", kI64},
                                  {"daily_sessions", list(kI64)},
                                  {"peak_hour_label", nullable(str())},
                                  {"corrections_total", kU32},
                                  {"profile_terms", kUsize},
                                  {"dictionary_entries", kUsize},
                                  {"insights", list(named(insight))}};
      },
      " Full weekly report returned to the frontend.");
}

TypeRef voice_feedback_input(TypeCollection& t) {
  return exported_record(t, "VoiceFeedbackInput", {"src/runtime/voice_feedback", 15, 48}, [] {
    return std::vector<Field>{{"expected_text", str()},
                              {"actual_text", str()},
                              {"notes", nullable(str()), {}, true},
                              {"selected_language", nullable(str()), {}, true},
                              {"tags", list(str()), {}, true},
                              {"keep_audio_reference", boolean(), {}, true}};
  });
}

TypeRef voice_feedback_summary(TypeCollection& t) {
  return exported_record(t, "VoiceFeedbackSummary", {"src/runtime/voice_feedback", 42, 48}, [] {
    const DataType counted = list(tuple({str(), kUsize}));
    return std::vector<Field>{{"total_entries", kUsize},
                              {"top_languages", counted},
                              {"top_tags", counted},
                              {"top_input_levels", counted},
                              {"top_issues", counted}};
  });
}

// Every type a catalogue entry names, with the operation that describes it.
const std::map<std::string_view, std::function<TypeRef(TypeCollection&)>>& named_types() {
  static const std::map<std::string_view, std::function<TypeRef(TypeCollection&)>> table = {
      {"AdaptiveMachineProfile", settings::adaptive_machine_profile_type_info},
      {"AppContextCategory", context::app_context_category_type_info},
      {"AppContextOverride", app_context_override},
      {"AppSettings", settings::app_settings_type_info},
      {"AppTranscriptionContext", context::app_transcription_context_type_info},
      {"AudioDevice", audio_device_type_info},
      {"AudioTranscriptionDetail", audio_transcription_detail},
      {"BindingResponse", binding_response},
      {"CorrectionSuggestion", correction_suggestion},
      {"CustomSounds", custom_sounds},
      {"DictionaryEntry", dictionary_entry},
      {"HistoryEntry", history::history_entry_type_info},
      {"HistoryStats", history_stats},
      {"ImplementationChangeResult", implementation_change_result},
      {"LLMPrompt", settings::llm_prompt_type_info},
      {"LearningStats", learning_stats},
      {"LlamaServerStatus", llama_server_status},
      {"LogLevel", settings::log_level_type_info},
      {"MeetingEntry", meetings::meeting_entry_type_info},
      {"ModelInfo", models::model_info_type_info},
      {"ModelLoadStatus", model_load_status},
      {"ModelUnloadTimeout", settings::model_unload_timeout_type_info},
      {"NoteEntry", meetings::note_entry_type_info},
      {"OllamaStatus", ollama_status},
      {"PostProcessAction", settings::post_process_action_type_info},
      {"RecentAppEntry", recent_app_entry},
      {"RecordingMode", settings::recording_mode_type_info},
      {"RuntimeDiagnostics", diagnostics::runtime_diagnostics_type_info},
      {"SavedProcessingModel", settings::saved_processing_model_type_info},
      {"StartupWarmupStatus", startup_warmup_status},
      {"TranscriptionEngineMode", settings::transcription_engine_mode_type_info},
      {"UserProfile", user_profile},
      {"VoiceFeedbackEntry", diagnostics::voice_feedback_entry_type_info},
      {"VoiceFeedbackInput", voice_feedback_input},
      {"VoiceFeedbackSummary", voice_feedback_summary},
      {"VoiceSnippet", settings::voice_snippet_type_info},
      {"WeeklyReport", weekly_report},
  };
  return table;
}

// The documentation comments of the commands that have one.
const std::map<std::string_view, std::string_view>& command_docs() {
  static const std::map<std::string_view, std::string_view> docs = {
      {"suspend_binding", " Unregisters a binding while the page records new keys for it."},
      {"resume_binding", " Registers the binding again after editing."},
      {"change_keyboard_implementation_setting", " Switches the shortcut backend at run time."},
      {"get_keyboard_implementation", " Returns the current keyboard implementation."},
      {"start_native_keyboard_recording",
       " Starts reporting key combinations for a binding that is being recorded."},
      {"stop_native_keyboard_recording", " Stops reporting key combinations."},
      {"check_apple_intelligence_available",
       " Whether the system's own language model is available (always false here)."},
      {"initialize_input_simulation", " Creates the keystroke-simulation state."},
      {"initialize_shortcuts",
       " Initialises the shortcut backend and registers the bindings.\n Safe to call more than once."},
      {"probe_microphone_access", " Whether the default input device really opens."},
      {"update_history_entry_text", " Replaces the text of an entry after a manual edit."},
      {"detect_active_meeting_app", " The name of a running meeting application, or null."},
      {"close_meeting", " Forgets the active meeting."},
      {"transcribe_audio_to_meeting", " Creates a new meeting with speakers from a WAV file."},
      {"analyze_correction",
       " Finds the word substitutions between a transcript and its correction.\n Records nothing."},
      {"record_correction", " Counts a correction pair and returns the new count."},
      {"get_learning_stats", " What has been learned from corrections."},
      {"get_user_profile", " The learned terms."},
      {"sync_dictionary_to_profile",
       " Promotes dictionary names into `custom_words`.\n Returns how many were added."},
      {"remove_profile_term", " Removes a learned term."},
      {"get_recent_apps", " Applications seen in recent dictations."},
      {"list_app_context_overrides", " The user's category overrides."},
      {"set_app_context_override", " Forces a category for a process."},
      {"remove_app_context_override", " Removes a category override."},
      {"set_app_context_enabled", " Switches application-context detection on or off."},
      {"is_laptop", " Whether the machine is a laptop (always false here)."},
      {"start_browser_auth", " Starts a browser sign-in and returns its one-time state."},
      {"start_ollama_serve", " Starts the Ollama service."},
      {"pull_ollama_model", " Pulls an Ollama model, with progress events."},
      {"warmup_ollama_model", " Loads an Ollama model into memory."},
      {"setup_llama_server", " Installs and starts the local llama-server, with progress events."},
      {"check_llama_server_status", " The local llama-server's status."},
      {"stop_llama_server", " Stops the local llama-server."},
  };
  return docs;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Splits at ", " outside brackets.
std::vector<std::string_view> split_top_level(std::string_view s) {
  std::vector<std::string_view> out;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '[') ++depth;
    if (s[i] == ']') --depth;
    if (depth == 0 && s[i] == ',') {
      out.push_back(trim(s.substr(start, i - start)));
      start = i + 1;
    }
  }
  out.push_back(trim(s.substr(start)));
  return out;
}

const std::map<std::string_view, Kind>& primitives() {
  static const std::map<std::string_view, Kind> table = {
      {"string", Kind::Text}, {"boolean", Kind::Boolean}, {"i8", Kind::I8},     {"i16", Kind::I16},
      {"i32", Kind::I32},     {"i64", Kind::I64},         {"u8", Kind::U8},     {"u16", Kind::U16},
      {"u32", Kind::U32},     {"u64", Kind::U64},         {"usize", Kind::Usize}, {"f32", Kind::F32},
      {"f64", Kind::F64}};
  return table;
}

void collect_references(const DataType& type, std::set<std::pair<std::string, std::string>>& out) {
  if (type.named) out.insert({type.named->name, type.named->identifier});
  if (type.inner) collect_references(*type.inner, out);
  for (const auto& e : type.elements) collect_references(e, out);
}

const char* primitive_name(Kind kind) {
  switch (kind) {
    case Kind::Boolean: return "boolean";
    case Kind::Text: return "string";
    case Kind::I8: return "i8";
    case Kind::I16: return "i16";
    case Kind::I32: return "i32";
    case Kind::I64: return "i64";
    case Kind::U8: return "u8";
    case Kind::U16: return "u16";
    case Kind::U32: return "u32";
    case Kind::U64: return "u64";
    case Kind::Usize: return "usize";
    case Kind::F32: return "f32";
    case Kind::F64: return "f64";
    default: return nullptr;
  }
}

OrderedJson type_json(const DataType& type) {
  if (const char* name = primitive_name(type.kind)) return name;
  switch (type.kind) {
    case Kind::Named: return OrderedJson{{"named", type.named->name}};
    case Kind::Nullable: return OrderedJson{{"nullable", type_json(*type.inner)}};
    case Kind::List: return OrderedJson{{"list", type_json(*type.inner)}};
    case Kind::Map: {
      OrderedJson map = OrderedJson::object();
      map["key"] = "string";
      map["value"] = type_json(*type.inner);
      return OrderedJson{{"map", std::move(map)}};
    }
    case Kind::Tuple: {
      OrderedJson elements = OrderedJson::array();
      for (const auto& e : type.elements) elements.push_back(type_json(e));
      return OrderedJson{{"tuple", std::move(elements)}};
    }
    default: return nullptr;
  }
}

// Documentation as comment lines: each non-empty line keeps one leading blank.
std::string comment_text(std::string_view doc) {
  std::string out;
  size_t start = 0;
  while (start <= doc.size()) {
    size_t end = doc.find('\n', start);
    if (end == std::string_view::npos) end = doc.size();
    std::string_view line = doc.substr(start, end - start);
    if (start > 0) out += '\n';
    if (!line.empty() && line.front() != ' ') out += ' ';
    out += line;
    start = end + 1;
  }
  return out;
}

std::string location_text(const settings::DeclarationLocation& location) {
  std::string path = location.path;
  for (char& c : path)
    if (c == '/') c = '\\';
  return fmt::format("{}:{}:{}", path, location.line, location.column);
}

}  // namespace

Result<DataType> parse_type_notation(std::string_view notation, TypeCollection& types) {
  std::string_view s = trim(notation);
  if (s.empty()) return fail("empty type");
  if (s == "null") return tuple({});
  constexpr std::string_view kOrNull = " or null";
  if (s.size() > kOrNull.size() && s.ends_with(kOrNull)) {
    auto inner = parse_type_notation(s.substr(0, s.size() - kOrNull.size()), types);
    if (!inner) return inner;
    return nullable(std::move(*inner));
  }
  constexpr std::string_view kArrayOf = "array of ";
  if (s.starts_with(kArrayOf)) {
    auto inner = parse_type_notation(s.substr(kArrayOf.size()), types);
    if (!inner) return inner;
    return list(std::move(*inner));
  }
  if (s.front() == '[') {
    if (s.back() != ']') return fail(fmt::format("unclosed tuple in \"{}\"", s));
    std::vector<DataType> elements;
    for (std::string_view part : split_top_level(s.substr(1, s.size() - 2))) {
      auto element = parse_type_notation(part, types);
      if (!element) return element;
      elements.push_back(std::move(*element));
    }
    return tuple(std::move(elements));
  }
  if (auto it = primitives().find(s); it != primitives().end()) return prim(it->second);
  if (auto it = named_types().find(s); it != named_types().end()) return named(it->second(types));
  return fail(fmt::format("unknown type \"{}\"", s));
}

std::vector<CommandRecord> collect_command_types(TypeCollection& types) {
  std::vector<CommandRecord> records;
  // The catalogue is our own constant table: a type it names that cannot be described
  // is a fault of ours, found by the tests; the record then says "unknown".
  auto parse = [&](std::string_view notation) {
    auto type = parse_type_notation(notation, types);
    return type ? std::move(*type) : DataType::reference({"unknown", "unknown"});
  };
  for (const CatalogueEntry& entry : catalogue()) {
    CommandRecord record;
    record.name = std::string(entry.name);
    if (!entry.arguments.empty()) {
      for (std::string_view argument : split_top_level(entry.arguments)) {
        const size_t colon = argument.find(':');
        record.arguments.push_back(
            {std::string(trim(argument.substr(0, colon))),
             colon == std::string_view::npos ? DataType::reference({"unknown", "unknown"})
                                             : parse(argument.substr(colon + 1))});
      }
    }
    if (auto doc = command_docs().find(entry.name); doc != command_docs().end()) record.documentation = doc->second;
    if (entry.fallible)
      record.result = CommandResultType{parse(entry.result), str()};
    else if (entry.result != "null")
      record.result = CommandResultType{parse(entry.result), std::nullopt};
    record.asynchronous = entry.mode == ExecutionMode::Async;
    records.push_back(std::move(record));
  }
  // The diagnostics refer to the voice-profile types by name; their owner describes them.
  text::voice_profile_type_info(types);
  text::voice_profile_segment_type_info(types);
  text::voice_runtime_adjustment_type_info(types);
  return records;
}

std::vector<std::string> dangling_type_references(const TypeCollection& types) {
  std::set<std::pair<std::string, std::string>> referenced;
  for (const auto* description : types.in_order()) {
    if (const auto* shape = std::get_if<settings::RecordShape>(&description->shape))
      for (const auto& field : shape->fields) collect_references(field.type, referenced);
  }
  std::vector<std::string> missing;
  for (const auto& [name, identifier] : referenced)
    if (!types.find(TypeRef{name, identifier})) missing.push_back(name);
  return missing;
}

OrderedJson command_types_to_json(const std::vector<CommandRecord>& commands, const TypeCollection& types) {
  OrderedJson command_list = OrderedJson::array();
  for (const auto& c : commands) {
    OrderedJson j = OrderedJson::object();
    j["name"] = c.name;
    OrderedJson arguments = OrderedJson::array();
    for (const auto& a : c.arguments) {
      OrderedJson argument = OrderedJson::object();
      argument["name"] = a.name;
      argument["type"] = type_json(a.type);
      arguments.push_back(std::move(argument));
    }
    j["arguments"] = std::move(arguments);
    j["documentation"] = comment_text(c.documentation);
    if (c.deprecation) j["deprecation"] = *c.deprecation;
    if (c.result) {
      OrderedJson result = OrderedJson::object();
      if (c.result->error) {
        result["ok"] = type_json(c.result->value);
        result["error"] = type_json(*c.result->error);
      } else {
        result["value"] = type_json(c.result->value);
      }
      j["result"] = std::move(result);
    }
    j["asynchronous"] = c.asynchronous;
    command_list.push_back(std::move(j));
  }

  OrderedJson type_list = OrderedJson::array();
  for (const auto* d : types.in_order()) {
    OrderedJson j = OrderedJson::object();
    j["name"] = d->ref.name;
    j["documentation"] = comment_text(d->doc);
    if (d->deprecated) j["deprecation"] = "";
    OrderedJson body = OrderedJson::object();
    if (const auto* shape = std::get_if<settings::RecordShape>(&d->shape)) {
      OrderedJson fields = OrderedJson::array();
      for (const auto& f : shape->fields) {
        OrderedJson field = OrderedJson::object();
        field["name"] = f.name;
        field["documentation"] = comment_text(f.doc);
        field["type"] = type_json(f.type);
        field["optional"] = f.optional;
        fields.push_back(std::move(field));
      }
      body["record"] = std::move(fields);
    } else {
      OrderedJson variants = OrderedJson::array();
      for (const auto& v : std::get<settings::StringEnumShape>(d->shape).values) {
        OrderedJson variant = OrderedJson::object();
        variant["name"] = v.value;
        variant["documentation"] = comment_text(v.doc);
        variants.push_back(std::move(variant));
      }
      body["enumeration"] = std::move(variants);
    }
    j["body"] = std::move(body);
    j["source_location"] = location_text(d->location);
    type_list.push_back(std::move(j));
  }

  OrderedJson out = OrderedJson::object();
  out["commands"] = std::move(command_list);
  out["types"] = std::move(type_list);
  return out;
}

}  // namespace quillora::commands
