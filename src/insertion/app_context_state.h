#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "context/app_context.h"
#include "core/json.h"
#include "core/result.h"
#include "diagnostics/views.h"
#include "platform/foreground_window.h"
#include "core/type_collection.h"

// The application-context store: the context captured per running dictation (by the
// binding that started it), the last dictation's context, the five applications most
// recently dictated into and the user's category overrides per process. In memory only.
namespace quillora::insertion {

struct RecentAppEntry {
  std::string process_name;
  std::optional<std::string> window_title;
  context::AppContextCategory category = context::AppContextCategory::unknown;
  uint64_t detected_at_ms = 0;

  bool operator==(const RecentAppEntry&) const = default;
};

struct AppContextOverride {
  std::string process_name;
  context::AppContextCategory category = context::AppContextCategory::unknown;
};

OrderedJson recent_app_entry_to_json(const RecentAppEntry& entry);
OrderedJson app_context_override_to_json(const AppContextOverride& entry);
// Their type descriptions for the pages (see core/type_collection.h).
TypeRef recent_app_entry_type_info(TypeCollection& types);
TypeRef app_context_override_type_info(TypeCollection& types);

// What a paste last put into a window, and when: the text before that window's caret for
// as long as nothing moved it.
struct LastInsertion {
  uint64_t window = 0;
  std::string text;  // its last characters only (platform::kCaretTextMaxChars)
  std::chrono::steady_clock::time_point at;
  // The process that showed the window: a window closed and another opened may get its
  // id again, never its process.
  std::optional<uint32_t> process;
};

inline constexpr size_t kMaxRecentApps = 5;
inline constexpr std::string_view kContextLockError = "Failed to acquire context state lock";

// One lock guards the whole store; every operation copies in or out under it and waits
// for nothing else while holding it.
class AppContextState {
 public:
  void record_context(const std::string& binding_id, context::AppTranscriptionContext context);
  std::optional<context::AppTranscriptionContext> context_for_binding(const std::string& binding_id) const;
  void remove_context(const std::string& binding_id);
  void push_recent(const context::AppTranscriptionContext& context);
  std::optional<context::AppTranscriptionContext> last_context() const;
  std::vector<RecentAppEntry> recent_apps() const;
  // Fails only when the store became unusable.
  Status set_override(std::string_view process_name, context::AppContextCategory category);
  Status remove_override(std::string_view process_name);
  std::vector<AppContextOverride> list_overrides() const;
  void remember_insertion(LastInsertion insertion);
  void forget_insertion();
  std::optional<LastInsertion> last_insertion() const;

 private:
  mutable std::mutex mutex_;
  std::deque<RecentAppEntry> recent_entries_;
  std::optional<context::AppTranscriptionContext> last_dictation_context_;
  std::unordered_map<std::string, context::AppTranscriptionContext> contexts_by_binding_;
  std::unordered_map<std::string, context::AppContextCategory> category_overrides_;
  std::optional<LastInsertion> last_insertion_;
};

// The diagnostics' view of the store and of detection.
class AppContextStateView final : public diagnostics::AppContextView {
 public:
  AppContextStateView(std::shared_ptr<AppContextState> state, std::shared_ptr<platform::ForegroundWindow> foreground)
      : state_(std::move(state)), foreground_(std::move(foreground)) {}
  std::optional<OrderedJson> detect_current() const override;
  std::optional<OrderedJson> last_recorded() const override;

 private:
  std::shared_ptr<AppContextState> state_;
  std::shared_ptr<platform::ForegroundWindow> foreground_;
};

}  // namespace quillora::insertion
