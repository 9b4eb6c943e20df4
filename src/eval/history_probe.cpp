/*
 * Replays one stored dictation through the language model with two system prompts and saves both
 * answers side by side. The history row is read first, then the provider, model and key are
 * resolved, and the prompts are chosen from the row or from the configured actions. The two calls
 * run one after the other on the same transcription. The report is written only when both gave a
 * result, and its path is returned.
 */
#include <algorithm>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include "core/text.h"
#include "core/utf8.h"
#include "eval/bench_config.h"
#include "eval/postprocess_benchmark.h"
#include "eval/report_writer.h"
#include "history/sqlite_database.h"
#include "llm/prompts.h"
#include "settings/action_lookup.h"

namespace quillora::eval {

namespace {

// load_entry reads the columns by position, so the order of this list and the indexes 0 to 5 there
// must change together.
constexpr std::string_view kHistoryQuery =
    "SELECT id, title, transcription_text, post_processed_text, post_process_prompt, post_process_action_key\n"
    "             FROM transcription_history\n"
    "             WHERE id = ?1";

// How long a read may wait for a lock held by another connection, such as a running application,
// before it fails.
constexpr int kBusyTimeoutMs = 5000;

struct HistoryProbeEntry {
  int64_t id = 0;
  std::string title;
  std::string transcription_text;
  // None stands for a database NULL and stays distinct from an empty text through to the report.
  std::optional<std::string> post_processed_text;
  std::optional<std::string> post_process_prompt;
  std::optional<int64_t> post_process_action_key;
};

// The value of a column that must hold `expected` (or NULL when `nullable`); the
// failure text names the column and what it held.
tl::expected<bool, std::string> column_present(SQLite::Statement& statement, int index, int expected, bool nullable) {
  // SQLite attaches types to stored values, not firmly to columns, so the type has to be checked
  // on the row itself. Asking before reading the value matters, as a read may convert it.
  int type = statement.getColumn(index).getType();
  // False means an allowed NULL. A NULL in a required column falls through to the type error
  // below.
  if (type == SQLITE_NULL && nullable) return false;
  if (type != expected)
    return tl::unexpected(fmt::format("Invalid column type {} at index: {}, name: {}",
                                      history::storage_class_name(type), index, statement.getColumnName(index)));
  return true;
}

// Has three outcomes: an error for a wrong type or invalid UTF-8, none for an allowed NULL, and
// otherwise the text. With `nullable` false, a success therefore holds a value.
tl::expected<std::optional<std::string>, std::string> text_column(SQLite::Statement& statement, int index,
                                                                  bool nullable) {
  auto present = column_present(statement, index, SQLITE_TEXT, nullable);
  if (!present) return tl::unexpected(present.error());
  if (!*present) return std::nullopt;
  auto column = statement.getColumn(index);
  // Taking the bytes with their length keeps text after an embedded zero byte, which a plain C
  // string would cut off.
  std::string text(static_cast<const char*>(column.getBlob()), static_cast<size_t>(column.getBytes()));
  if (!is_valid_utf8(text))
    return tl::unexpected(fmt::format("invalid UTF-8 text in column {} ({})", index, statement.getColumnName(index)));
  return text;
}

tl::expected<std::optional<int64_t>, std::string> integer_column(SQLite::Statement& statement, int index,
                                                                 bool nullable) {
  auto present = column_present(statement, index, SQLITE_INTEGER, nullable);
  if (!present) return tl::unexpected(present.error());
  if (!*present) return std::nullopt;
  return statement.getColumn(index).getInt64();
}

Result<HistoryProbeEntry> load_entry(const std::filesystem::path& db_path, int64_t id) {
  // Opened read-only, since the probe has no reason to change the history.
  auto db = history::open_database(db_path, {SQLite::OPEN_READONLY, kBusyTimeoutMs, {}});
  if (!db) return fail(fmt::format("Failed to open history db '{}': {}", db_path.string(), db.error().message));
  sqlite3_extended_result_codes((*db)->getHandle(), 1);
  // Declared outside the try block so preparing and reading can report different failures, and
  // after the connection so it is destroyed first: a statement must be finalized before its
  // database closes.
  std::optional<SQLite::Statement> statement;
  try {
    statement.emplace(**db, std::string(kHistoryQuery));
  } catch (const std::exception& e) {
    return fail(fmt::format("Failed to prepare history query: {}", e.what()));
  }
  auto load_failure = [id](std::string_view message) {
    return fail(fmt::format("Failed to load history entry {}: {}", id, message));
  };
  try {
    statement->bind(1, id);
    // The query is by id, so a single step is enough; no row means the id is not in the history.
    if (!statement->executeStep()) return load_failure("Query returned no rows");
    HistoryProbeEntry entry;
    auto row_id = integer_column(*statement, 0, false);
    if (!row_id) return load_failure(row_id.error());
    // The outer level is the success just tested, the inner one the optional value. The second
    // dereference relies on the column having been read with `nullable` false.
    entry.id = **row_id;
    auto title = text_column(*statement, 1, false);
    if (!title) return load_failure(title.error());
    entry.title = std::move(**title);
    auto transcript = text_column(*statement, 2, false);
    if (!transcript) return load_failure(transcript.error());
    entry.transcription_text = std::move(**transcript);
    auto processed = text_column(*statement, 3, true);
    if (!processed) return load_failure(processed.error());
    // Dereferenced once only, so a NULL stays none in the entry.
    entry.post_processed_text = std::move(*processed);
    auto prompt = text_column(*statement, 4, true);
    if (!prompt) return load_failure(prompt.error());
    entry.post_process_prompt = std::move(*prompt);
    auto key = integer_column(*statement, 5, true);
    if (!key) return load_failure(key.error());
    entry.post_process_action_key = *key;
    return entry;
  } catch (const std::exception& e) {
    return load_failure(e.what());
  }
}

// The first text is for the report; the other two are sent as the system prompts of the two calls.
struct ChosenPrompts {
  std::string prompt;
  std::string baseline;
  std::string hardened;
};

// Tries three sources in order: the prompt stored with the entry, the action whose key the entry
// names, then the action called "Corriger". The source also decides the pair of builders. A keyed
// entry uses the baseline prompt and constraints block, while a stored prompt without a key and
// the fallback compare the stripped prompt with the hardened one.
Result<ChosenPrompts> choose_prompts(const HistoryProbeEntry& entry, const settings::AppSettings& config) {
  // A stored prompt made only of whitespace becomes empty here and counts as not stored.
  const std::string stored =
      entry.post_process_prompt ? std::string(trim_unicode_whitespace(*entry.post_process_prompt)) : "";
  if (!stored.empty()) {
    if (!entry.post_process_action_key)
      return ChosenPrompts{stored, llm::strip_output_placeholder(stored), build_hardened_prompt(stored)};
    return ChosenPrompts{stored, build_baseline_prompt(stored), build_constraints_block(stored)};
  }
  // The range is tested before narrowing to eight bits: a key of 256 would otherwise wrap to 0 and
  // could pick an unrelated action. A key out of range or without an action goes on to the
  // fallback.
  if (entry.post_process_action_key && *entry.post_process_action_key >= 0 && *entry.post_process_action_key <= 255) {
    const auto key = static_cast<uint8_t>(*entry.post_process_action_key);
    if (const auto* action = settings::find_action(config, key)) {
      std::string chosen = llm::strip_output_placeholder(action->prompt);
      return ChosenPrompts{chosen, build_baseline_prompt(chosen), build_constraints_block(chosen)};
    }
  }
  for (const auto& action : config.post_process_actions) {
    // An exact, case-sensitive comparison, and the first action with that name wins.
    if (action.name != "Corriger") continue;
    std::string chosen = llm::strip_output_placeholder(action.prompt);
    return ChosenPrompts{chosen, llm::strip_output_placeholder(chosen), build_hardened_prompt(chosen)};
  }
  return fail("Post-process action 'Corriger' not found");
}

}  // namespace

Result<std::string> run_history_probe(const HistoryProbeOptions& options, const EvalServices& services) {
  if (!options.history_id) return fail("Missing history id for post-process probe");
  const int64_t id = *options.history_id;
  // Loading comes before any model call, so an unknown id costs no request.
  auto entry = load_entry(services.history_db, id);
  if (!entry) return tl::unexpected(entry.error());

  auto tool = resolve_tool_model(services);
  if (!tool) return tl::unexpected(tool.error());
  const settings::PostProcessProvider& provider = tool->provider;
  const std::string& model = tool->model;
  const std::string& api_key = tool->api_key;
  auto prompts = choose_prompts(*entry, tool->config);
  if (!prompts) return tl::unexpected(prompts.error());
  // Has to precede the calls below, which send the key to this provider.
  if (auto allowed = check_credential_url(provider.base_url); !allowed) return tl::unexpected(allowed.error());

  // The hardened call starts only after this one has succeeded. Both get the same transcription
  // and model, so the system prompt is the intended difference between the two answers.
  auto baseline = call_llm_with_rate_limit_retry(prompts->baseline, provider, api_key, model, entry->transcription_text,
                                                 services);
  // Two different failures: the call itself went wrong, or it succeeded without holding a text.
  // Either ends the probe before a report exists.
  if (!baseline) return tl::unexpected(Error(baseline.error()));
  if (!*baseline) return fail("Baseline probe returned an empty result");
  auto hardened = call_llm_with_rate_limit_retry(prompts->hardened, provider, api_key, model, entry->transcription_text,
                                                 services);
  if (!hardened) return tl::unexpected(Error(hardened.error()));
  if (!*hardened) return fail("Hardened probe returned an empty result");
  // Applied to the two new answers only; the earlier processed text from the history is reported
  // exactly as stored.
  auto clean = [](std::string_view text) {
    return llm::strip_zero_width_chars(trim_unicode_whitespace(text));
  };

  // value_or evaluates its argument even when an output path was given, so the clock is read
  // either way. The default path is relative and thus depends on the working directory.
  const std::string path = options.output.value_or(
      fmt::format("evals/postprocess/postprocess-probe-history-{}-{}.json", id, utc_file_stamp(services.now())));

  ReportWriter w;
  w.begin_object();
  w.key("history_id");
  w.signed_integer(entry->id);
  w.key("title");
  w.string(entry->title);
  w.key("post_process_action_key");
  // The key is written in both cases, with null for an entry without an action, so the report
  // keeps the same fields.
  if (entry->post_process_action_key)
    w.signed_integer(*entry->post_process_action_key);
  else
    w.null();
  w.key("prompt");
  w.string(prompts->prompt);
  w.key("provider_id");
  w.string(provider.id);
  w.key("model");
  w.string(model);
  w.key("transcription_text");
  w.string(entry->transcription_text);
  w.key("existing_post_processed_text");
  // A null here means nothing was stored, while an empty stored text is written as an empty
  // string.
  if (entry->post_processed_text)
    w.string(*entry->post_processed_text);
  else
    w.null();
  w.key("baseline_output");
  w.string(clean(**baseline));
  w.key("hardened_output");
  w.string(clean(**hardened));
  w.end_object();

  // The report holds the user's dictation: readable by its owner only.
  if (auto wrote = write_report_file(path, w.text(), "Failed to create probe output directory '{}': {}",
                                     "Failed to write probe report '{}': {}",
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
      !wrote)
    return tl::unexpected(wrote.error());
  return path;
}

}  // namespace quillora::eval
