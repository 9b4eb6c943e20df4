/*
 * Builds a set of test commands from one list of argument types and names, and judges whether a
 * call to one of them had the right outcome. Each declaration yields two halves from the same type
 * list: the real command, and per argument a pair of readers that predict how a body must be
 * treated. A body that runs leaves its arguments in one process-wide slot, and check_call compares
 * that slot with the prediction. The slot must therefore be cleared before a call, and the call
 * finished before it is checked.
 */
#include "arg_commands.h"

#include <cstdint>
#include <utility>

#include "fuzz_support.h"

namespace quillora::fuzz {

using commands::arg;
using commands::ExecutionMode;
using commands::params;

// The bodies built by make capture nothing, so this single static is their only way to hand values
// to check_call. It holds one call at a time, and a later body overwrites it.
ReceivedArguments& received_arguments() {
  static ReceivedArguments received;
  return received;
}

namespace {

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

// Erases T into two std::function members, so that check_call can loop over arguments of different
// types.
template <typename T>
ArgCheck check_of(std::string_view name) {
  ArgCheck check;
  check.key = commands::wire_key(name);
  check.optional = is_optional<T>::value;
  check.read_error = [](const Json& value) -> std::optional<std::string> {
    auto read = commands::read_json<T>(value);
    if (read) return std::nullopt;
    return read.error();
  };
  // Both sides go through T's reader before they are compared, because the written JSON can differ
  // from the original without the value having changed: 0.1 held as a float widens to about
  // 0.100000001. If either side does not read, they count as different.
  check.same = [](const Json& original, const Json& written) {
    auto a = commands::read_json<T>(original);
    auto b = commands::read_json<T>(written);
    return a && b && *a == *b;
  };
  return check;
}

// With no arguments this stores an empty vector, not nullopt, so a body that ran without arguments
// can still be told from one that never ran.
template <typename... T>
void record(const T&... values) {
  received_arguments().values = std::vector<Json>{commands::to_reply_json(values)...};
}

// How the body answers: Status for a fallible command without a value, a Result for one
// with a value, nothing for an infallible command without a value.
enum class Answer { Status, Value, Nothing };

// The caller spells out A and T, and N is deduced from the names. Types and names pair by
// position, and the assertion stops the build when their counts differ. The declared parameters
// and the checks expand the same packs, so index i means the same argument in both.
template <Answer A, typename... T, typename... N>
ArgCommand make(std::string name, ExecutionMode mode, N... names) {
  static_assert(sizeof...(T) == sizeof...(N));
  auto declared = params(arg<T>(names)...);
  ArgCommand out;
  out.args = {check_of<T>(names)...};
  if constexpr (A == Answer::Status) {
    auto body = [](T... values) -> Status {
      record(values...);
      return ok();
    };
    out.command = commands::detail::make_command(std::move(name), mode, std::move(declared), body);
  } else if constexpr (A == Answer::Value) {
    auto body = [](T... values) -> Result<Json> {
      record(values...);
      return Json::array({commands::to_reply_json(values)...});
    };
    out.command = commands::detail::make_command(std::move(name), mode, std::move(declared), body);
  } else {
    auto body = [](T... values) { record(values...); };
    out.command = commands::detail::make_command(std::move(name), mode, std::move(declared), body);
  }
  return out;
}

}  // namespace

// Type order must follow name order: swapping two types still compiles when the counts match, but
// gives each name the other's reader.
std::vector<ArgCommand> build_arg_commands() {
  using S = std::string;
  using OS = std::optional<std::string>;
  const auto sync = ExecutionMode::Sync;
  const auto async = ExecutionMode::Async;
  std::vector<ArgCommand> out;
  out.push_back(make<Answer::Status, S>("change_sound_theme_setting", sync, "theme"));
  out.push_back(make<Answer::Status, bool>("change_ptt_setting", sync, "enabled"));
  out.push_back(make<Answer::Status, float>("change_audio_feedback_volume_setting", sync, "volume"));
  out.push_back(make<Answer::Status, double>("change_word_correction_threshold_setting", sync, "threshold"));
  out.push_back(make<Answer::Status, OS>("change_external_script_path_setting", sync, "path"));
  out.push_back(make<Answer::Status, uint8_t>("delete_post_process_action", sync, "key"));
  out.push_back(make<Answer::Status, std::vector<S>>("update_custom_words", sync, "words"));
  out.push_back(make<Answer::Status, S, S>("change_post_process_api_key_setting", sync, "provider_id", "api_key"));
  out.push_back(make<Answer::Value, uint8_t, S, S, OS, OS>("add_post_process_action", sync, "key", "name", "prompt",
                                                           "model", "provider_id"));
  out.push_back(make<Answer::Value, std::optional<size_t>>("list_voice_feedback_command", sync, "limit"));
  out.push_back(make<Answer::Value, size_t, size_t, std::optional<int64_t>, std::optional<int64_t>, OS>(
      "get_history_entries_paginated", async, "limit", "offset", "before_timestamp", "before_id", "search"));
  out.push_back(make<Answer::Status, int64_t>("delete_history_entry", async, "id"));
  out.push_back(make<Answer::Value, int64_t, uint8_t>("apply_history_post_process_action", async, "id", "action_key"));
  out.push_back(make<Answer::Nothing, std::optional<int64_t>>("set_active_note", async, "id"));
  out.push_back(make<Answer::Status, int64_t, bool>("set_note_pinned", async, "id", "pinned"));
  // Two that the recording overlay may call too.
  out.push_back(make<Answer::Value>("get_app_settings", sync));
  out.push_back(make<Answer::Nothing>("cancel_operation", sync));
  // A list page: the cursor's four parts, each of them optional.
  out.push_back(make<Answer::Value, size_t, std::optional<bool>, std::optional<bool>, std::optional<int64_t>,
                     std::optional<int64_t>, OS>("get_notes_paginated", async, "limit", "after_archived",
                                                 "after_pinned", "after_updated_at", "after_id", "search"));
  return out;
}

std::shared_ptr<const commands::CommandTable> build_arg_command_table() {
  auto table = std::make_shared<commands::CommandTable>();
  for (auto& c : build_arg_commands()) {
    // Only the command is moved into the table and its checks are dropped. A caller that needs
    // them calls build_arg_commands itself for a separate, equal set.
    auto added = table->add(std::move(c.command));
    FUZZ_CHECK(added.has_value(), added.error().message);
  }
  return table;
}

void check_call(const ArgCommand& command, const Json& body, bool success, const Json& answer) {
  const auto& received = received_arguments().values;
  // The first argument that does not read decides the failure.
  for (const auto& a : command.args) {
    // Stays null both when the body is not an object and when the key is absent. An explicit null
    // is a member, so it goes to the reader, while an absent optional argument passes without
    // being read.
    const Json* member = nullptr;
    if (body.is_object()) {
      auto it = body.find(a.key);
      if (it != body.end()) member = &*it;
    }
    std::optional<std::string> error;
    if (member) {
      error = a.read_error(*member);
    } else if (!a.optional) {
      error = "missing";
    }
    // For set_note_pinned with {"id": 5}, id reads and pinned is missing, so the call must fail
    // with a string naming pinned and no recorded values. Later arguments are not examined, since
    // the first failure settles the outcome.
    if (error) {
      FUZZ_CHECK(!success, "a call succeeded although its argument `" + a.key + "` does not read: " + *error);
      // Values left from an earlier call would trip this check.
      FUZZ_CHECK(!received, "a body ran although its argument `" + a.key + "` does not read");
      FUZZ_CHECK(answer.is_string() && answer.get_ref<const std::string&>().find(a.key) != std::string::npos,
                 "the failure does not name the argument `" + a.key + "`: " + answer.dump());
      return;
    }
  }
  FUZZ_CHECK(success, "a call whose arguments all read failed: " + answer.dump());
  // The size is checked before the loop below indexes the recorded values by argument position.
  FUZZ_CHECK(received && received->size() == command.args.size(), "the body did not run with every argument");
  for (size_t i = 0; i < command.args.size(); ++i) {
    const auto& a = command.args[i];
    Json original;  // null for a missing optional argument
    if (auto it = body.find(a.key); it != body.end()) original = *it;
    FUZZ_CHECK(a.same(original, (*received)[i]),
               "the body received another value for `" + a.key + "` than " + original.dump());
  }
}

}  // namespace quillora::fuzz
