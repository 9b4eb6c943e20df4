#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "core/type_collection.h"

// The application a dictation is headed for: which program owns the foreground window,
// its title, what kind of program it is and, for code editors, the language of the open
// file. Detected at the start of each dictation; later stages (smart paste, the
// adaptive vocabulary, the session glossary, diagnostics) treat targets by it.
namespace quillora::context {

// Declaration order is part of the contract: the JSON readers list the names in it.
enum class AppContextCategory { code, email, chat, document, notes, browser, unknown };

enum class CodeLanguage {
  rust,
  python,
  java_script,
  type_script,
  go,
  java,
  c_sharp,
  cpp,
  html,
  css,
  shell,
  json,
  toml,
  yaml,
  markdown,
};

inline constexpr size_t kAppContextCategoryCount = 7;
inline constexpr size_t kCodeLanguageCount = 15;

// JSON names ("code", "java_script"), the pages' doc texts and display forms ("Code").
std::string_view category_name(AppContextCategory category);
std::string_view category_doc(AppContextCategory category);
std::string_view category_display(AppContextCategory category);
std::string_view code_language_name(CodeLanguage language);
const std::array<std::string_view, kAppContextCategoryCount>& category_names();
const std::array<std::string_view, kCodeLanguageCount>& code_language_names();

// Exactly one of the names; anything else is the reader's unknown-variant error, which
// names the text and lists the accepted names in declaration order.
Result<AppContextCategory> parse_category(std::string_view name);
Result<CodeLanguage> parse_code_language(std::string_view name);
// The same from a JSON value (a string, else "invalid type: ..., expected ...").
Result<AppContextCategory> read_category(const Json& value);
Result<CodeLanguage> read_code_language(const Json& value);

struct AppTranscriptionContext {
  std::optional<std::string> process_name;  // executable file name, ASCII lower-case
  std::optional<std::string> window_title;  // as the window reports it; absent when empty
  AppContextCategory category = AppContextCategory::unknown;
  std::optional<CodeLanguage> code_language;  // only when category is code
  uint64_t detected_at_ms = 0;

  bool operator==(const AppTranscriptionContext&) const = default;
};

// {"process_name", "window_title", "category", "code_language", "detected_at_ms"} in that
// order: absent texts are null, an absent language leaves its key out.
OrderedJson app_context_to_json(const AppTranscriptionContext& context);
// Keys in any order; the texts and the language may be null or missing; a missing
// "category" or "detected_at_ms" is a missing-field error.
Result<AppTranscriptionContext> app_context_from_json(const Json& value);

// The pages' type descriptions of the context types (see core/type_collection.h).
TypeRef app_context_category_type_info(TypeCollection& types);
TypeRef code_language_type_info(TypeCollection& types);
TypeRef app_transcription_context_type_info(TypeCollection& types);

}  // namespace quillora::context
