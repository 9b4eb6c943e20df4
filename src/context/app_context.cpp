/*
 * Converts application contexts, their categories and their code languages to and from JSON, and
 * describes the same types for the pages. An enumerator's numeric value is its index into the name
 * tables, so writing looks a name up directly and parsing searches for it and casts the index
 * back. Reading a whole context goes through one record shape, whose field numbers steer a
 * callback that fills a local context. The type descriptions are built from the same name tables,
 * so the names they list are those the parsers accept.
 */
#include "context/app_context.h"

#include "core/json_read.h"

namespace quillora::context {

namespace jr = json_read;

namespace {

// Entries follow the enum's declaration order, as do the two tables below: "chat" sits at index 2,
// the value of AppContextCategory::chat. A reordered entry would still compile but would give a
// category another one's name.
constexpr std::array<std::string_view, kAppContextCategoryCount> kCategoryNames = {
    "code", "email", "chat", "document", "notes", "browser", "unknown"};
constexpr std::array<std::string_view, kAppContextCategoryCount> kCategoryDocs = {
    "Code editors, IDEs, terminals",
    "Email clients and webmail",
    "Chat / messaging apps",
    "Traditional document editors (Word, LibreOffice)",
    "Notes and PKM apps (Notion, Obsidian, Logseq\u2026)",
    "Web browsers (category refined further via window title)",
    "App not recognised \u2014 neutral behaviour",
};
constexpr std::array<std::string_view, kAppContextCategoryCount> kCategoryDisplay = {
    "Code", "Email", "Chat", "Document", "Notes", "Browser", "Unknown"};
// Indexed by CodeLanguage in the same way: "c_sharp" is entry 6, and so is CodeLanguage::c_sharp.
constexpr std::array<std::string_view, kCodeLanguageCount> kLanguageNames = {
    "rust", "python", "java_script", "type_script", "go",   "java", "c_sharp", "cpp",
    "html", "css",    "shell",       "json",        "toml", "yaml", "markdown"};

// Compares whole names, case included, and casts the matching index to the enum. With the category
// names, "email" matches at 1 and becomes AppContextCategory::email, while "Email" matches nothing
// and gives the error.
template <typename E, size_t N>
Result<E> parse_name(std::string_view name, const std::array<std::string_view, N>& names) {
  for (size_t i = 0; i < N; ++i)
    if (names[i] == name) return static_cast<E>(i);
  return tl::unexpected(jr::unknown_variant(name, names));
}

// A key's position is the field number that the reader's switch handles, so a change of order here
// has to be made there and in kRequired too.
constexpr std::array<std::string_view, 5> kKeys = {"process_name", "window_title", "category", "code_language",
                                                   "detected_at_ms"};
constexpr std::array<bool, 5> kRequired = {false, false, true, false, true};

}  // namespace

// The lookups index without a range check: the argument must be a declared enumerator, not an
// arbitrary number cast to the enum.
std::string_view category_name(AppContextCategory c) { return kCategoryNames[static_cast<size_t>(c)]; }
std::string_view category_doc(AppContextCategory c) { return kCategoryDocs[static_cast<size_t>(c)]; }
std::string_view category_display(AppContextCategory c) { return kCategoryDisplay[static_cast<size_t>(c)]; }
std::string_view code_language_name(CodeLanguage l) { return kLanguageNames[static_cast<size_t>(l)]; }
const std::array<std::string_view, kAppContextCategoryCount>& category_names() { return kCategoryNames; }
const std::array<std::string_view, kCodeLanguageCount>& code_language_names() { return kLanguageNames; }

Result<AppContextCategory> parse_category(std::string_view name) {
  return parse_name<AppContextCategory>(name, kCategoryNames);
}
Result<CodeLanguage> parse_code_language(std::string_view name) {
  return parse_name<CodeLanguage>(name, kLanguageNames);
}

Result<AppContextCategory> read_category(const Json& value) {
  // Checked before get_ref, which needs a value that really holds a string.
  if (!value.is_string()) return tl::unexpected(jr::invalid_type(value, "a string"));
  return parse_category(value.get_ref<const std::string&>());
}

Result<CodeLanguage> read_code_language(const Json& value) {
  if (!value.is_string()) return tl::unexpected(jr::invalid_type(value, "a string"));
  return parse_code_language(value.get_ref<const std::string&>());
}

OrderedJson app_context_to_json(const AppTranscriptionContext& context) {
  // The keys are written in the order of the assignments below, which is the documented order.
  OrderedJson out = OrderedJson::object();
  out["process_name"] = context.process_name ? OrderedJson(*context.process_name) : OrderedJson(nullptr);
  out["window_title"] = context.window_title ? OrderedJson(*context.window_title) : OrderedJson(nullptr);
  out["category"] = category_name(context.category);
  // The key is left out rather than set to null, so a context without a language has four keys
  // instead of five.
  if (context.code_language) out["code_language"] = code_language_name(*context.code_language);
  out["detected_at_ms"] = context.detected_at_ms;
  return out;
}

Result<AppTranscriptionContext> app_context_from_json(const Json& value) {
  AppTranscriptionContext context;
  const jr::RecordShape shape{"AppTranscriptionContext", kKeys, kRequired, /*positional=*/false};
  // Stores one member by its index in kKeys. Each failed conversion is handed back as it is, and
  // the partly filled context is then never returned.
  auto read = [&](size_t field, const Json& member) -> Status {
    switch (field) {
      case 0:
      case 1: {
        auto text = jr::read_optional_string(member);
        if (!text) return tl::unexpected(text.error());
        (field == 0 ? context.process_name : context.window_title) = std::move(*text);
        return ok();
      }
      case 2: {
        auto category = read_category(member);
        if (!category) return tl::unexpected(category.error());
        context.category = *category;
        return ok();
      }
      case 3: {
        // Null has to be caught here, since read_code_language accepts nothing but strings.
        if (member.is_null()) {
          context.code_language.reset();
          return ok();
        }
        auto language = read_code_language(member);
        if (!language) return tl::unexpected(language.error());
        context.code_language = *language;
        return ok();
      }
      // Field 4, detected_at_ms; the bound admits the full range of the 64-bit field.
      default: {
        auto ms = jr::read_unsigned(member, UINT64_MAX, "u64");
        if (!ms) return tl::unexpected(ms.error());
        context.detected_at_ms = *ms;
        return ok();
      }
    }
  };
  if (auto read_ok = jr::read_record(value, shape, read, [](size_t) {}); !read_ok)
    return tl::unexpected(read_ok.error());
  return context;
}

namespace {
// Pairs the short name with the qualified one: "CodeLanguage" goes with
// "quillora::context::CodeLanguage".
TypeRef context_ref(std::string_view name) {
  return {std::string(name), "quillora::context::" + std::string(name)};
}
constexpr std::string_view kContextSource = "src/context/app_context.h";
}  // namespace

TypeRef app_context_category_type_info(TypeCollection& types) {
  return describe_type(types, context_ref("AppContextCategory"), {std::string(kContextSource), 20, 12}, [] {
    StringEnumShape shape = string_enum_of(kCategoryNames);
    // The values come from kCategoryNames, so index i is also the category whose doc text belongs
    // to it.
    for (size_t i = 0; i < shape.values.size(); ++i)
      shape.values[i].doc = std::string(category_doc(static_cast<AppContextCategory>(i)));
    return shape;
  });
}

TypeRef code_language_type_info(TypeCollection& types) {
  return describe_type(types, context_ref("CodeLanguage"), {std::string(kContextSource), 22, 12},
                       [] { return string_enum_of(kLanguageNames); });
}

TypeRef app_transcription_context_type_info(TypeCollection& types) {
  using namespace type_builders;
  // The callback needs the collection itself, because describing the record also describes the two
  // enums it refers to.
  return describe_type(
      types, context_ref("AppTranscriptionContext"), {std::string(kContextSource), 59, 8}, [&types] {
        RecordDescription shape = record_of({
            {"process_name", nullable(str())},
            {"window_title", nullable(str())},
            {"category", named(app_context_category_type_info(types))},
            {"code_language", nullable(named(code_language_type_info(types)))},
            {"detected_at_ms", prim(Kind::U64)},
        });
        // Index 3 is code_language in the list above and must follow it if fields move. The field
        // is both nullable and optional because the reader takes null as well as a missing key.
        shape.fields[3].optional = true;  // left out when there is none
        return shape;
      });
}

}  // namespace quillora::context
