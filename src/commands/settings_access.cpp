/*
 * Wraps the store's updates so that a command receives the saved record, a plain success or an
 * error text ready to return, and leaves the event to a separate call made after the save.
 */
#include "commands/settings_access.h"

#include <fmt/format.h>

#include "core/settings_changed_event.h"

namespace quillora::commands {

Result<settings::AppSettings> save_settings_change_read(settings::SettingsStore& store,
                                                        const std::function<void(settings::AppSettings&)>& change) {
  auto saved = store.update_settings(change);
  if (!saved) return fail(fmt::format("Failed to save settings: {}", saved.error().message));
  return saved;
}

Status save_settings_change(settings::SettingsStore& store, const std::function<void(settings::AppSettings&)>& change) {
  auto saved = save_settings_change_read(store, change);
  if (!saved) return tl::unexpected(saved.error());
  return ok();
}

Status save_checked_settings_change(settings::SettingsStore& store,
                                    const std::function<std::optional<std::string>(settings::AppSettings&)>& change) {
  // Filled from inside the callback, so that the refusal text outlives the store call; the false
  // returned there stops the write.
  std::optional<std::string> refusal;
  auto saved = store.update_settings_if([&](settings::AppSettings& s) {
    refusal = change(s);
    return !refusal.has_value();
  });
  // Tested before the save result, so that a refused change answers with its own text and not as a
  // failed save.
  if (refusal) return fail(std::move(*refusal));
  if (!saved) return fail(fmt::format("Failed to save settings: {}", saved.error().message));
  return ok();
}

void emit_settings_changed(framework::App& app, std::string_view key, OrderedJson value) {
  app.emit(page_events::kSettingsChanged, {std::string(key), std::move(value), std::nullopt});
}

}  // namespace quillora::commands
