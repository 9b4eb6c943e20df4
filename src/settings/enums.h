#pragma once

#include <array>
#include <type_traits>
#include <string_view>
#include <utility>

#include "core/enum_names.h"
#include "core/json.h"
#include "core/result.h"
#include "core/json_read.h"

// The settings enumerations. Each is stored and travels as a JSON string holding its
// lower-case name ("min2", "push_to_talk"); no number is ever stored. The enumerator
// order is the values' fixed order.
namespace quillora::settings {

enum class SoundTheme { Marimba, Pop, Custom };
enum class TranscriptionEngineMode { Local, GroqCloud };
enum class RecordingMode { Toggle, PushToTalk, AlwaysOn };
enum class OverlayPosition { None, Top, Bottom };
enum class LogLevel { Trace, Debug, Info, Warn, Error };
enum class ModelUnloadTimeout { Never, Immediately, Min2, Min5, Min10, Min15, Min30, Hour1, Sec5 };
enum class RecordingRetentionPeriod { PreserveLimit, Days3, Weeks2, Months3 };
enum class PasteMethod { CtrlV, Direct, None, ShiftInsert, CtrlShiftV, ExternalScript };
enum class ClipboardHandling { DontModify, CopyToClipboard };
enum class AutoSubmitKey { Enter, CtrlEnter, CmdEnter };
// Framework: shortcuts through the application framework's global-shortcut facility;
// NativeKeyboard: through the native keyboard-hook backend.
enum class KeyboardImplementation { Framework, NativeKeyboard };
enum class TypingTool { Auto, Wtype, Kwtype, Dotool, Ydotool, Xdotool };
enum class MachineTier { Low, Medium, High };
enum class GpuKind { None, Integrated, Dedicated, Unknown };
enum class NpuKind { None, Qualcomm, Intel, Amd, Unknown };
enum class PowerMode { Normal, Saver, Unknown };

// The name of the framework the program is built on, as the stored name of
// KeyboardImplementation::Framework ("gtk") and its debug name ("Gtk").
inline constexpr std::string_view kFrameworkShortcutName = "gtk";
inline constexpr std::string_view kFrameworkDebugName = "Gtk";

// The JSON names of each enumeration, in value order (core/enum_names.h).
using quillora::EnumNames;
using quillora::json_name;

}  // namespace quillora::settings

#define QUILLORA_ENUM_NAMES(Type, ...)                                                  \
  template <>                                                                           \
  struct quillora::EnumNames<quillora::settings::Type> {                                \
    static constexpr std::string_view type_name = #Type;                                \
    static constexpr std::array names = std::to_array<std::string_view>({__VA_ARGS__}); \
    static constexpr auto error_names = names;                                          \
  }

QUILLORA_ENUM_NAMES(SoundTheme, "marimba", "pop", "custom");
QUILLORA_ENUM_NAMES(TranscriptionEngineMode, "local", "groq_cloud");
QUILLORA_ENUM_NAMES(RecordingMode, "toggle", "push_to_talk", "always_on");
QUILLORA_ENUM_NAMES(OverlayPosition, "none", "top", "bottom");
QUILLORA_ENUM_NAMES(LogLevel, "trace", "debug", "info", "warn", "error");
QUILLORA_ENUM_NAMES(ModelUnloadTimeout, "never", "immediately", "min2", "min5", "min10", "min15", "min30", "hour1",
                    "sec5");
QUILLORA_ENUM_NAMES(PasteMethod, "ctrl_v", "direct", "none", "shift_insert", "ctrl_shift_v", "external_script");
QUILLORA_ENUM_NAMES(ClipboardHandling, "dont_modify", "copy_to_clipboard");
QUILLORA_ENUM_NAMES(AutoSubmitKey, "enter", "ctrl_enter", "cmd_enter");
QUILLORA_ENUM_NAMES(KeyboardImplementation, quillora::settings::kFrameworkShortcutName, "native_keyboard");
QUILLORA_ENUM_NAMES(TypingTool, "auto", "wtype", "kwtype", "dotool", "ydotool", "xdotool");
QUILLORA_ENUM_NAMES(MachineTier, "low", "medium", "high");
QUILLORA_ENUM_NAMES(GpuKind, "none", "integrated", "dedicated", "unknown");
QUILLORA_ENUM_NAMES(NpuKind, "none", "qualcomm", "intel", "amd", "unknown");
QUILLORA_ENUM_NAMES(PowerMode, "normal", "saver", "unknown");
#undef QUILLORA_ENUM_NAMES

// "never" is read as "preserve_limit" and leads the list of names in messages.
template <>
struct quillora::EnumNames<quillora::settings::RecordingRetentionPeriod> {
  static constexpr std::string_view type_name = "RecordingRetentionPeriod";
  static constexpr std::array names = std::to_array<std::string_view>({"preserve_limit", "days3", "weeks2", "months3"});
  static constexpr std::array error_names =
      std::to_array<std::string_view>({"never", "preserve_limit", "days3", "weeks2", "months3"});
};

namespace quillora::settings {

template <typename E>
Json enum_to_json(E value) {
  return Json(std::string(json_name(value)));
}

// The name compared byte for byte with the JSON names.
template <typename E>
Result<E> parse_enum_name(std::string_view text) {
  if (auto value = enum_of_name<E>(text)) return *value;
  if constexpr (std::is_same_v<E, RecordingRetentionPeriod>) {
    if (text == "never") return RecordingRetentionPeriod::PreserveLimit;
  }
  return tl::unexpected(json_read::unknown_variant(text, EnumNames<E>::error_names));
}

// Reads a stored value: the name as a string, or an object whose single member is
// the name with the value null. LogLevel has its own reader below.
template <typename E>
Result<E> read_enum(const Json& value) {
  if (value.is_string()) return parse_enum_name<E>(value.get_ref<const std::string&>());
  if (value.is_object()) {
    if (value.size() != 1) return fail("invalid value: map, expected map with a single key");
    auto member = value.begin();
    auto parsed = parse_enum_name<E>(member.key());
    if (!parsed) return parsed;
    if (!member.value().is_null()) return tl::unexpected(json_read::invalid_type(member.value(), "unit"));
    return parsed;
  }
  return tl::unexpected(json_read::invalid_type(value, "string or map"));
}

// Names in any letter case (full Unicode lower-casing); the message quotes the text as given.
Result<LogLevel> parse_log_level(std::string_view text);
// A string as parse_log_level reads it, or an integer 1 ("trace") to 5 ("error").
Result<LogLevel> read_log_level(const Json& value);
template <>
inline Result<LogLevel> read_enum<LogLevel>(const Json& value) {
  return read_log_level(value);
}

Result<ModelUnloadTimeout> parse_model_unload_timeout(std::string_view text);
Result<RecordingMode> parse_recording_mode(std::string_view text);

// The names log lines and diagnostics show.
std::string_view debug_name(ClipboardHandling value);
std::string_view debug_name(KeyboardImplementation value);
std::string_view debug_name(RecordingMode value);

}  // namespace quillora::settings
