// Shortcut texts: the stored bindings and the binding commands' arguments, read by the
// hotkey parser, the framework facility's parser and both backends' validation.
//
// Beyond not crashing: a parsed hotkey is never empty and its display form is not
// "(none)"; a text the facility accepts renders to a text that parses back to the same
// shortcut; a text the native validation accepts parses.
#include <string>

#include "framework/global_shortcuts.h"
#include "fuzz_support.h"
#include "platform/keyboard_hook.h"
#include "shortcuts/shortcut_bindings.h"

using namespace quillora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  const std::string text(fuzz::as_text(data, size));

  auto hotkey = platform::parse_hotkey(text);
  if (hotkey) {
    FUZZ_CHECK(hotkey->key || !hotkey->modifiers.empty(), text);
    FUZZ_CHECK(platform::hotkey_display(*hotkey) != "(none)", text);
    (void)platform::hotkey_debug(*hotkey);
  } else {
    (void)hotkey.error().message();
  }

  if (auto shortcut = framework::parse_global_shortcut(text)) {
    const std::string rendered = framework::render_global_shortcut(*shortcut);
    auto again = framework::parse_global_shortcut(rendered);
    FUZZ_CHECK(again && *again == *shortcut, rendered);
  }

  (void)shortcuts::validate_framework_shortcut(text);
  if (shortcuts::validate_shortcut_for_backend(text, true)) FUZZ_CHECK(hotkey.has_value(), text);
  return 0;
}
