/*
 * Pins the wording of the LLM prompts and the rules by which they are put together. The fixed
 * blocks are compared with fixture files, and the same files then supply the expected parts of
 * assembled prompts, so the assembly tests are about choice, order and separators. The last test
 * covers the small helpers that clean text and pick the language and app hints.
 */
#include "llm/prompts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace quillora::llm {
namespace {

// Opens the file in binary mode so that newline translation cannot hide a difference in bytes. A
// missing file leaves the text empty, and the EXPECT reports that by name; otherwise an empty
// prompt would match an absent fixture.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(QUILLORA_FIXTURE_DIR).append("/llm/prompts/").append(name).append(".txt"),
                   std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_FALSE(text.str().empty()) << name;
  return text.str();
}

TEST(Prompts, FixedTextsMatchTheirFixturesByteForByte) {
  // The two editor prompts take a task. Passing "{}" lets one fixture stand for the whole text
  // with the place of the task still marked.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"fidelity_block", std::string(fidelity_block())},
      {"post_processor_base", std::string(post_processor_base())},
      {"action_processor_base", std::string(action_processor_base())},
      {"constraints_block", std::string(constraints_block())},
      {"email_rules", std::string(email_rules())},
      {"crm_note_rules", std::string(crm_note_rules())},
      {"summary_rules", std::string(summary_rules())},
      {"email_fallback_prompt", std::string(email_fallback_prompt())},
      {"voice_to_code_prompt", std::string(voice_to_code_prompt())},
      {"conservative_editor_post_process", conservative_editor_post_process("{}")},
      {"conservative_editor_action", conservative_editor_action("{}")},
  };
  for (const auto& [name, text] : cases) EXPECT_EQ(text, fixture(name)) << name;
}

TEST(Prompts, ActionPromptChoosesRuleBlocksByPlainAsciiSubstrings) {
  const std::string base = fixture("action_processor_base");
  const std::string fidelity = fixture("fidelity_block");
  const std::string constraints = fixture("constraints_block");
  const std::string email = fixture("email_rules");
  const std::string crm = fixture("crm_note_rules");
  const std::string summary = fixture("summary_rules");
  // Rebuilds the prompt as base, fidelity rules, chosen blocks and task, with a blank line between
  // the parts.
  auto expected = [&](const std::vector<std::string>& blocks, const std::string& task) {
    std::string out = base + "\n\n" + fidelity;
    for (const auto& b : blocks) out += "\n\n" + b;
    return out + "\n\nTASK INSTRUCTION:\n" + task;
  };
  struct Case {
    std::optional<std::string> instruction;
    std::vector<std::string> blocks;
    std::string task;
  };
  // Matching works inside words and on capitals: "Reformats" gets the CRM rules and "RESUME it"
  // the summary rules. Where both apply, the CRM rules come first. The constraints follow the
  // trimmed task directly, with no separator added. An instruction that is absent or whitespace
  // gets the as-is task and no constraints.
  const std::vector<Case> cases = {
      {"Write a follow-up email", {email}, "Write a follow-up email" + constraints},
      {"R\u00e9sum\u00e9 en notes", {crm, summary}, "R\u00e9sum\u00e9 en notes" + constraints},
      {"  Make a summary of the CHATS  ", {crm, summary}, "Make a summary of the CHATS" + constraints},
      {"Reformats", {crm}, "Reformats" + constraints},
      {"RESUME it", {summary}, "RESUME it" + constraints},
      {std::nullopt, {}, "Return the text as-is."},
      {" \n\t", {}, "Return the text as-is."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_action_system_prompt(c.instruction), expected(c.blocks, c.task)) << c.instruction.value_or("none");
  }
}

TEST(Prompts, PostProcessPromptUsesTheEditorOnlyForTheCloudDefaultModel) {
  // Sections are trimmed and blank ones dropped, so these four give "FIDELITY\n\nHINT".
  const std::vector<std::string> sections = {"  FIDELITY  ", "", " \n", "HINT"};
  // The model id is trimmed before it is compared, so the spaces and newline around it do not lose
  // the editor prompt.
  EXPECT_EQ(build_post_process_system_prompt("  Fix it ", sections, " llama-3.3-70b-versatile\n"),
            conservative_editor_post_process("Fix it") + "\n\nFIDELITY\n\nHINT");
  EXPECT_EQ(build_post_process_system_prompt("", {}, "llama-3.3-70b-versatile"),
            conservative_editor_post_process("Return the text as-is."));
  // Without "-versatile" the id is not the cloud default. The ordinary base is used and the task
  // moves to the end under its own heading, where the editor prompt takes the task in ahead of the
  // sections.
  EXPECT_EQ(build_post_process_system_prompt("  Fix it ", sections, "llama-3.3-70b"),
            fixture("post_processor_base") + "\n\nFIDELITY\n\nHINT\n\nTASK INSTRUCTION:\nFix it");
  // The blank second argument adds nothing, not even a heading.
  EXPECT_EQ(join_prompt_sections(" base ", " ", {"a"}), "base\n\na");
}

TEST(Prompts, SmallHelpers) {
  // Repeated placeholders are removed, and whitespace left at the ends is trimmed.
  EXPECT_EQ(strip_output_placeholder("${output}"), "");
  EXPECT_EQ(strip_output_placeholder("Summarise:\n${output}\n"), "Summarise:");
  EXPECT_EQ(strip_output_placeholder("a${output}b${output}"), "ab");
  // U+2060 is invisible too but stays: the function removes a fixed set of characters.
  EXPECT_EQ(strip_zero_width_chars("\u200Ba\u200Cb\u200Dc\uFEFF\u2060"), "abc\u2060");
  EXPECT_EQ(strip_zero_width_chars("\u200B\uFEFF"), "");
  EXPECT_EQ(language_drift_instruction(std::nullopt), std::nullopt);
  EXPECT_EQ(language_drift_instruction("French"),
            "CRITICAL: The user speaks French. Some words or phrases in the input may be in the wrong language (e.g. "
            "English instead of French). Translate those portions back to French before doing anything else.");
  EXPECT_EQ(drift_language_name("zh-Hant"), "Chinese (Traditional)");
  EXPECT_EQ(drift_language_name("zh"), "Chinese (Simplified)");
  // A code without a name of its own still yields words that fit into the instruction.
  EXPECT_EQ(drift_language_name("sv"), "the language used by the speaker");
  using context::AppContextCategory;
  EXPECT_EQ(app_context_hint(AppContextCategory::chat),
            std::optional<std::string_view>(
                "Context: chat message \u2014 casual tone, light punctuation, conversational style."));
  // These categories have no hint, so a caller has to test the optional before using it.
  for (auto none : {AppContextCategory::code, AppContextCategory::browser, AppContextCategory::unknown}) {
    EXPECT_EQ(app_context_hint(none), std::nullopt);
  }
}

}  // namespace
}  // namespace quillora::llm
