/*
 * Converts between three forms of a type: the catalogue's text notation, the DataType tree and
 * JSON. collect_command_types() parses the catalogue into records and collect_page_event_types()
 * describes the event payloads; both add the named types they meet to the caller's TypeCollection.
 * dangling_type_references() and command_types_to_json() only read that collection, so they belong
 * after the collecting calls. add_page_events() then puts the events into the finished JSON.
 */
#include "commands/command_types.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "commands/audio_commands.h"
#include "commands/catalogue.h"
#include "commands/correction_commands.h"
#include "commands/shortcut_binding_commands.h"
#include "config/startup_warmup_status.h"
#include "context/app_context.h"
#include "core/event_json.h"
#include "core/page_events.h"
#include "core/settings_changed_event.h"
#include "core/text.h"
#include "diagnostics/observability_records.h"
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
#include "settings/type_descriptions.h"
#include "text/correction_tracker.h"
#include "text/dictionary_manager.h"
#include "text/voice_profile.h"
#include "transcription/transcription_manager.h"

namespace quillora::commands {

namespace {

using namespace type_builders;

// Every type a catalogue entry names, with the operation that describes it.
const std::map<std::string_view, std::function<TypeRef(TypeCollection&)>>& named_types() {
  // The keys are the exact spelling used in the notation. An operation runs only when parsing
  // meets its name, so listing a type here does not by itself put it into a collection. A
  // catalogue type without a row makes parse_type_notation() fail with "unknown type".
  static const std::map<std::string_view, std::function<TypeRef(TypeCollection&)>> table = {
      {"AdaptiveMachineProfile", settings::adaptive_machine_profile_type_info},
      {"AppContextCategory", context::app_context_category_type_info},
      {"AppContextOverride", insertion::app_context_override_type_info},
      {"AppSettings", settings::app_settings_type_info},
      {"AppTranscriptionContext", context::app_transcription_context_type_info},
      {"AudioDevice", audio_device_type_info},
      {"AudioTranscriptionDetail", history::audio_transcription_detail_type_info},
      {"BindingResponse", binding_response_type_info},
      {"CorrectionSuggestion", text::correction_suggestion_type_info},
      {"CustomSounds", custom_sounds_type_info},
      {"DictionaryEntry", text::dictionary_entry_type_info},
      {"HistoryEntry", history::history_entry_type_info},
      {"HistoryStats", history::history_stats_type_info},
      {"ImplementationChangeResult", implementation_change_result_type_info},
      {"LLMPrompt", settings::llm_prompt_type_info},
      {"LearningStats", text::learning_stats_type_info},
      {"LlamaServerStatus", llm::llama_server_status_type_info},
      {"LogLevel", settings::log_level_type_info},
      {"MeetingEntry", meetings::meeting_entry_type_info},
      {"ModelInfo", models::model_info_type_info},
      {"ModelLoadStatus", transcription::model_load_status_type_info},
      {"ModelUnloadTimeout", settings::model_unload_timeout_type_info},
      {"NoteEntry", meetings::note_entry_type_info},
      {"OllamaStatus", llm::ollama_status_type_info},
      {"PostProcessAction", settings::post_process_action_type_info},
      {"RecentAppEntry", insertion::recent_app_entry_type_info},
      {"RecordingMode", settings::recording_mode_type_info},
      {"RuntimeDiagnostics", diagnostics::runtime_diagnostics_type_info},
      {"SavedProcessingModel", settings::saved_processing_model_type_info},
      {"StartupWarmupStatus", config::startup_warmup_status_type_info},
      {"TranscriptionEngineMode", settings::transcription_engine_mode_type_info},
      {"UserProfile", user_profile_type_info},
      {"VoiceFeedbackEntry", diagnostics::voice_feedback_entry_type_info},
      {"VoiceFeedbackInput", diagnostics::voice_feedback_input_type_info},
      {"VoiceFeedbackSummary", diagnostics::voice_feedback_summary_type_info},
      {"VoiceSnippet", settings::voice_snippet_type_info},
      {"WeeklyReport", meetings::weekly_report_type_info},
  };
  return table;
}

// Splits at ", " outside brackets.
std::vector<std::string_view> split_top_level(std::string_view s) {
  // The comma alone ends a part, and the blanks around it are trimmed. "[string, i32], boolean"
  // gives "[string, i32]" and "boolean", because the first comma is met at depth 1. Empty text
  // still gives one empty part, so a caller for whom empty means no parts has to test for that
  // first.
  std::vector<std::string_view> out;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '[') ++depth;
    if (s[i] == ']') --depth;
    if (depth == 0 && s[i] == ',') {
      out.push_back(trim_chars(s.substr(start, i - start), " "));
      start = i + 1;
    }
  }
  out.push_back(trim_chars(s.substr(start), " "));
  return out;
}

// Must stay the mirror of primitive_name(): a kind found in only one of them could be read but not
// written, or written but not read back.
const std::map<std::string_view, Kind>& primitives() {
  static const std::map<std::string_view, Kind> table = {
      {"string", Kind::Text}, {"boolean", Kind::Boolean}, {"i8", Kind::I8},     {"i16", Kind::I16},
      {"i32", Kind::I32},     {"i64", Kind::I64},         {"u8", Kind::U8},     {"u16", Kind::U16},
      {"u32", Kind::U32},     {"u64", Kind::U64},         {"usize", Kind::Usize}, {"f32", Kind::F32},
      {"f64", Kind::F64}};
  return table;
}

// Walks the whole tree, so a type named inside a list within a tuple is found too. It does not
// enter the description of a named type; dangling_type_references() visits the descriptions one by
// one instead. Pairs of name and identifier keep two types of the same name apart, and the set
// drops repeats.
void collect_references(const DataType& type, std::set<std::pair<std::string, std::string>>& out) {
  if (type.named) out.insert({type.named->name, type.named->identifier});
  if (type.inner) collect_references(*type.inner, out);
  for (const auto& e : type.elements) collect_references(e, out);
}

// A null result means that the kind is not a primitive; type_json() and type_notation() rely on it
// to go on to their own switch.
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

// Primitives become plain strings and compound types become objects with one member that names the
// form. The notation "array of string or null" ends up as {"nullable": {"list": "string"}}. A
// named type is written by name only; its body appears once, in the list of types made by
// command_types_to_json().
OrderedJson type_json(const DataType& type) {
  if (const char* name = primitive_name(type.kind)) return name;
  switch (type.kind) {
    case Kind::Named: return OrderedJson{{"named", type.named->name}};
    case Kind::Nullable: return OrderedJson{{"nullable", type_json(*type.inner)}};
    case Kind::List: return OrderedJson{{"list", type_json(*type.inner)}};
    case Kind::Map: {
      OrderedJson map = OrderedJson::object();
      // Only the value type comes from the tree; the key type is written as "string" for every
      // map.
      map["key"] = "string";
      map["value"] = type_json(*type.inner);
      return OrderedJson{{"map", std::move(map)}};
    }
    case Kind::Tuple: {
      // Starting from an explicit array matters for the empty tuple, which stands for "null" in
      // the notation and is written as {"tuple": []}.
      OrderedJson elements = OrderedJson::array();
      for (const auto& e : type.elements) elements.push_back(type_json(e));
      return OrderedJson{{"tuple", std::move(elements)}};
    }
    case Kind::Unknown: return "unknown";
    case Kind::OneOf: {
      OrderedJson alternatives = OrderedJson::array();
      for (const auto& e : type.elements) alternatives.push_back(type_json(e));
      return OrderedJson{{"oneOf", std::move(alternatives)}};
    }
    default: return nullptr;
  }
}

// Documentation as comment lines: each non-empty line keeps one leading blank.
std::string comment_text(std::string_view doc) {
  std::string out;
  size_t start = 0;
  // The comparison includes doc.size() so that a final line break still yields its empty last
  // line: "a\n" becomes " a\n". An empty text passes through once and stays empty.
  while (start <= doc.size()) {
    size_t end = doc.find('\n', start);
    if (end == std::string_view::npos) end = doc.size();
    std::string_view line = doc.substr(start, end - start);
    if (start > 0) out += '\n';
    // A line that already starts with a blank is left alone, so indentation in the text is not
    // pushed further: "One\n\n Two" becomes " One\n\n Two".
    if (!line.empty() && line.front() != ' ') out += ' ';
    out += line;
    start = end + 1;
  }
  return out;
}

std::string location_text(const DeclarationLocation& location) {
  std::string path = location.path;
  for (char& c : path)
    if (c == '/') c = '\\';
  return fmt::format("{}:{}:{}", path, location.line, location.column);
}

}  // namespace

// Recursive descent in which the order of the tests sets the precedence: the suffix " or null"
// binds loosest, then the prefix "array of ", then brackets, then single names. Blanks around each
// piece are ignored. The first failure inside is returned unchanged, but types described before it
// remain in the collection.
Result<DataType> parse_type_notation(std::string_view notation, TypeCollection& types) {
  std::string_view s = trim_chars(notation, " ");
  if (s.empty()) return fail("empty type");
  // "null" is the only spelling of the empty tuple. "[]" fails, because splitting its empty inside
  // yields one empty part, which is refused as an empty type.
  if (s == "null") return tuple({});
  constexpr std::string_view kOrNull = " or null";
  // This has to come before the two forms below. "array of string or null" thereby reads as a
  // nullable list, not a list of nullable strings, and "[u8, u8] or null" does not fail the test
  // for a closing bracket.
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
    // A lone "[" fails here as well, so the text has at least two characters when the brackets are
    // cut off below.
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
  // The operation receives the collection so that it can describe the type there; the tree itself
  // keeps only the reference.
  if (auto it = named_types().find(s); it != named_types().end()) return named(it->second(types));
  return fail(fmt::format("unknown type \"{}\"", s));
}

// The reverse of parse_type_notation(). An empty string means that the type has no notation, as
// with maps, alternatives and unknown types, and one such part makes the whole type empty. Callers
// must therefore test for an empty result.
std::string type_notation(const DataType& type) {
  if (const char* name = primitive_name(type.kind)) return name;
  switch (type.kind) {
    case Kind::Named: return type.named->name;
    case Kind::Nullable: {
      std::string inner = type_notation(*type.inner);
      return inner.empty() || inner.ends_with(" or null") ? std::string() : inner + " or null";
    }
    case Kind::List: {
      std::string inner = type_notation(*type.inner);
      // A list of nullable strings would come out as "array of string or null", which the parser
      // reads as a nullable list. It is given no notation rather than one with another meaning.
      return inner.empty() || inner.ends_with(" or null") ? std::string() : "array of " + inner;
    }
    case Kind::Tuple: {
      if (type.elements.empty()) return "null";
      std::string out = "[";
      for (const auto& e : type.elements) {
        std::string element = type_notation(e);
        if (element.empty()) return {};
        // The opening bracket makes the size 1, so a larger size means that an element is already
        // there and a separator is due: "[string" is followed by ", i32".
        out += (out.size() > 1 ? ", " : "") + element;
      }
      return out + "]";
    }
    default: return {};
  }
}

// Yields one record per catalogue entry, in catalogue order. Parsing the arguments and results
// also fills `types`, so the collection is complete for the commands only when this returns.
std::vector<CommandRecord> collect_command_types(TypeCollection& types) {
  std::vector<CommandRecord> records;
  // The catalogue is made of our own declarations: a type one names that cannot be
  // described is a fault of ours, found by the tests; the record then says "unknown".
  auto parse = [&](std::string_view notation) {
    auto type = parse_type_notation(notation, types);
    return type ? std::move(*type) : DataType::reference({"unknown", "unknown"});
  };
  for (const CatalogueEntry& entry : catalogue()) {
    CommandRecord record;
    record.name = std::string(entry.name);
    // Without this test a command with no arguments would get one with an empty name, since
    // splitting empty text gives one part.
    if (!entry.arguments.empty()) {
      for (std::string_view argument : split_top_level(entry.arguments)) {
        // The first colon separates name from type: "range: [i64, i64]" gives the name "range" and
        // a tuple. With no colon, substr(0, npos) takes the whole text as the name and the type
        // becomes "unknown".
        const size_t colon = argument.find(':');
        record.arguments.push_back(
            {std::string(trim_chars(argument.substr(0, colon), " ")),
             colon == std::string_view::npos ? DataType::reference({"unknown", "unknown"})
                                             : parse(argument.substr(colon + 1))});
      }
    }
    record.documentation = entry.documentation;
    // There are three outcomes. A fallible command has a value and a string error, even when its
    // value is "null", which parses to an empty tuple. An infallible one has a value alone. An
    // infallible "null" leaves the result unset, and the JSON then has no "result" member.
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

// Checks the fields of the described records; what commands and events refer to directly is not
// looked at. The names come back sorted by the set, and a name appears twice if two missing types
// share it under different identifiers.
std::vector<std::string> dangling_type_references(const TypeCollection& types) {
  std::set<std::pair<std::string, std::string>> referenced;
  for (const auto* description : types.in_order()) {
    // String enumerations are passed over, as their values hold no references to types.
    if (const auto* shape = std::get_if<RecordDescription>(&description->shape))
      for (const auto& field : shape->fields) collect_references(field.type, referenced);
  }
  std::vector<std::string> missing;
  for (const auto& [name, identifier] : referenced)
    if (!types.find(TypeRef{name, identifier})) missing.push_back(name);
  return missing;
}

namespace {

// The type of an event's payload: from its member codec, a record described through its
// member table.
template <typename P>
DataType payload_type(TypeCollection& types) {
  // Resolved at compile time, so a payload type without a codec that offers type() stops the
  // build.
  return member_codecs::Codec<P>::type(types);
}

}  // namespace

PageEventTypes collect_page_event_types(TypeCollection& types) {
  PageEventTypes out;
  // The payload type P is deduced from the event object, so the description follows the declared
  // event. Building the payload's type also describes it in `types`, while the entry holds just
  // the reference or the inline form.
  auto add = [&]<typename P>(std::string_view constant, const Event<P>& event) {
    OrderedJson entry = OrderedJson::object();
    entry["name"] = event.name;
    entry["constant"] = constant;
    entry["payload"] = type_json(payload_type<P>(types));
    out.events.push_back(std::move(entry));
  };
// Stringising the constant and using it as the object keeps the "constant" text and the event
// described in step. The wire name is read from the event object, so the macro's other two
// parameters go unused.
#define QUILLORA_DESCRIBE_PAGE_EVENT(constant, wire_name, Payload) add(#constant, page_events::constant);
  QUILLORA_PAGE_EVENTS(QUILLORA_DESCRIBE_PAGE_EVENT)
#undef QUILLORA_DESCRIBE_PAGE_EVENT
  return out;
}

// Replaces an "events" member if the description already has one.
void add_page_events(OrderedJson& description, const PageEventTypes& events) { description["events"] = events.events; }

// Writes a "commands" list and a "types" list, in the order of the records and of the collection.
// Types are referred to by name from the commands, so `types` should be the collection that was
// filled along with these records.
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
    // A missing result omits the member altogether. Otherwise the keys tell the two kinds apart:
    // "ok" and "error" for a command that can fail, "value" for one that cannot.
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
    // A type carries only a flag, not a reason, so the member is present with an empty text; a
    // deprecated command gives its own text.
    if (d->deprecated) j["deprecation"] = "";
    OrderedJson body = OrderedJson::object();
    if (const auto* shape = std::get_if<RecordDescription>(&d->shape)) {
      OrderedJson fields = OrderedJson::array();
      for (const auto& f : shape->fields) {
        OrderedJson field = OrderedJson::object();
        field["name"] = f.name;
        field["documentation"] = comment_text(f.doc);
        field["type"] = type_json(f.type);
        // Kept apart from the type, so a field can be optional, nullable or both.
        field["optional"] = f.optional;
        fields.push_back(std::move(field));
      }
      body["record"] = std::move(fields);
    } else {
      OrderedJson variants = OrderedJson::array();
      // Whatever is not a record must be a string enumeration here; with a further shape in the
      // variant, std::get would throw std::bad_variant_access.
      for (const auto& v : std::get<StringEnumShape>(d->shape).values) {
        OrderedJson variant = OrderedJson::object();
        variant["name"] = v.value;
        variant["documentation"] = comment_text(v.doc);
        variants.push_back(std::move(variant));
      }
      body["enumeration"] = std::move(variants);
    }
    j["body"] = std::move(body);
    // The event payloads declared with the catalogue have no declaration of their own.
    if (!d->location.path.empty()) j["source_location"] = location_text(d->location);
    type_list.push_back(std::move(j));
  }

  OrderedJson out = OrderedJson::object();
  out["commands"] = std::move(command_list);
  out["types"] = std::move(type_list);
  return out;
}

}  // namespace quillora::commands
