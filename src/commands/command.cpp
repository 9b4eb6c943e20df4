/*
 * Builds the camelCase keys and the failure texts that the parameter decoders use, and checks a
 * reply before it is sent. json_text_problem first walks the value for invalid UTF-8 and
 * serialises it only when some was found, to obtain the writer's own message.
 */
#include "commands/command.h"

#include "core/utf8.h"

namespace quillora::commands {

std::string wire_key(std::string_view name) {
  std::string out;
  bool first_piece = true;
  size_t start = 0;
  // `_add_to_dict` splits into an empty piece, `add`, `to` and `dict`. After a trailing `_` start
  // equals the size, where substr still yields an empty piece; the next step ends the loop.
  while (start <= name.size()) {
    size_t end = name.find('_', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view piece = name.substr(start, end - start);
    if (!piece.empty()) {
      if (first_piece) {
        out += piece;
        first_piece = false;
      } else {
        char head = piece[0];
        // Only ASCII a to z change; a digit stays, so `key_2` becomes `key2`.
        if (head >= 'a' && head <= 'z') head = static_cast<char>(head - 'a' + 'A');
        out += head;
        out += piece.substr(1);
      }
    }
    start = end + 1;
  }
  return out;
}

std::string invalid_args_message(std::string_view key, std::string_view command, std::string_view message) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, message);
}

std::string missing_key_message(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_message(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

std::string missing_state_message(std::string_view command, std::string_view key) {
  return fmt::format("no managed state of the type of `{}` is registered for command `{}`", key, command);
}

namespace {
bool strings_are_utf8(const OrderedJson& value) {
  switch (value.type()) {
    case OrderedJson::value_t::string:
      return is_valid_utf8(value.get_ref<const std::string&>());
    case OrderedJson::value_t::array:
      for (const auto& v : value)
        if (!strings_are_utf8(v)) return false;
      return true;
    case OrderedJson::value_t::object:
      // Keys are checked too, because they are written out as JSON strings like the values.
      for (const auto& [k, v] : value.items())
        if (!is_valid_utf8(k) || !strings_are_utf8(v)) return false;
      return true;
    default:
      return true;
  }
}
}  // namespace

std::optional<std::string> json_text_problem(const OrderedJson& value) {
  if (strings_are_utf8(value)) return std::nullopt;
  // With its default strict handling dump throws on invalid UTF-8, and the exception's text
  // becomes the rejection the page receives.
  try {
    (void)value.dump();
  } catch (const OrderedJson::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

}  // namespace quillora::commands
