/*
 * Reads log levels from text, parsed JSON and streamed JSON, and names some enumerations for
 * diagnostics. Both JSON readers pass strings to parse_log_level, so letter case is handled in one
 * place.
 */
#include "settings/enums.h"

#include "settings/enum_text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace quillora::settings {

Result<LogLevel> parse_log_level(std::string_view text) {
  std::string lower;
  // The root locale keeps the result independent of the user's language; Turkish rules would turn
  // "INFO" into a word with a dotless i that matches nothing.
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(lower);
  const auto& names = EnumNames<LogLevel>::names;
  for (size_t i = 0; i < names.size(); ++i) {
    // The position in names is the enumerator's value, so both must keep the same order: "WARN"
    // matches index 3, Warn.
    if (names[i] == lower) return static_cast<LogLevel>(i);
  }
  return tl::unexpected(json_read::unknown_variant(text, names));
}

Result<LogLevel> read_log_level(const Json& value) {
  if (value.is_string()) return parse_log_level(value.get_ref<const std::string&>());
  // Negative numbers and fractions fail this test and are reported as a wrong type; 0 and 6 pass
  // it and are reported as outside 1-5.
  const bool non_negative_integer =
      value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0);
  if (non_negative_integer) {
    const uint64_t n = value.get<uint64_t>();
    // Numbers count from 1 and enumerators from 0, so 3 gives Info.
    if (n >= 1 && n <= 5) return static_cast<LogLevel>(n - 1);
    return tl::unexpected(json_read::invalid_value(value, "1-5"));
  }
  return tl::unexpected(json_read::invalid_type(value, "a string or integer representing log level"));
}

TextResult<LogLevel> read_log_level(JsonTextReader& reader) {
  auto index = reader.read_name_or_number(
      [](std::string_view name) -> Result<size_t> {
        auto level = parse_log_level(name);
        if (!level) return tl::unexpected(level.error());
        return static_cast<size_t>(*level);
      },
      5, "a string or integer representing log level");
  if (!index) return tl::unexpected(index.error());
  return static_cast<LogLevel>(*index);
}

Result<ModelUnloadTimeout> parse_model_unload_timeout(std::string_view text) {
  return parse_enum_name<ModelUnloadTimeout>(text);
}

Result<RecordingMode> parse_recording_mode(std::string_view text) { return parse_enum_name<RecordingMode>(text); }

std::string_view debug_name(ClipboardHandling value) {
  return value == ClipboardHandling::DontModify ? "DontModify" : "CopyToClipboard";
}

std::string_view debug_name(KeyboardImplementation value) {
  return value == KeyboardImplementation::Framework ? kFrameworkDebugName : "NativeKeyboard";
}

std::string_view debug_name(RecordingMode value) {
  switch (value) {
    case RecordingMode::Toggle: return "Toggle";
    case RecordingMode::PushToTalk: return "PushToTalk";
    case RecordingMode::AlwaysOn: return "AlwaysOn";
  }
  // Reached only by a value outside the three enumerators.
  return "Toggle";
}

}  // namespace quillora::settings
