#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/app_context.h"

// The fixed prompt texts of language-model post-processing and the pure helpers that
// build system prompts from them. Texts are used exactly as written here.
namespace quillora::llm {

std::string_view fidelity_block();
std::string_view post_processor_base();
std::string_view action_processor_base();
std::string_view constraints_block();  // starts with its own line break
std::string_view email_rules();
std::string_view crm_note_rules();
std::string_view summary_rules();
std::string_view email_fallback_prompt();  // the built-in prompt "email_auto_fallback"
std::string_view voice_to_code_prompt();

inline constexpr std::string_view kEmailFallbackPromptId = "email_auto_fallback";
inline constexpr std::string_view kNoInstructionTask = "Return the text as-is.";
// The product cloud's default model: it gets the conservative editor prompts.
inline constexpr std::string_view kConservativeEditorModel = "llama-3.3-70b-versatile";
inline constexpr std::string_view kEmailAutoPromptLabel =
    "Built-in email auto prompt: organize the dictated text as a professional email.";

// The conservative editor with `task` in its placeholder: the post-processing variant
// and the action variant (one more rule at the end).
std::string conservative_editor_post_process(std::string_view task);
std::string conservative_editor_action(std::string_view task);

// Base trimmed, then each non-blank section trimmed, then "TASK INSTRUCTION:\n" and the
// trimmed instruction when it is not blank; joined by "\n\n".
std::string join_prompt_sections(std::string_view base, std::string_view instruction,
                                 const std::vector<std::string>& sections);
// The standard request's system prompt; the conservative editor for the cloud's
// default model (compared trimmed).
std::string build_post_process_system_prompt(std::string_view instruction, const std::vector<std::string>& sections,
                                             std::string_view model);
// A post-process action's system prompt, with rule blocks chosen by the instruction.
std::string build_action_system_prompt(const std::optional<std::string>& instruction);

// "CRITICAL: The user speaks {0}. ..." or nothing without a name.
std::optional<std::string> language_drift_instruction(const std::optional<std::string>& language_name);
// The English name of a selected language code for the drift instruction.
std::string drift_language_name(std::string_view language_code);
// The hint of email, chat, document and notes; none for the others.
std::optional<std::string_view> app_context_hint(context::AppContextCategory category);

// The prompt with every "${output}" removed, trimmed of Unicode white space.
std::string strip_output_placeholder(std::string_view prompt);
// The text without U+200B, U+200C, U+200D and U+FEFF.
std::string strip_zero_width_chars(std::string_view text);

}  // namespace quillora::llm
