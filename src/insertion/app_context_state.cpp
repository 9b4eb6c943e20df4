/*
 * Holds the application contexts, recent applications, overrides and last insertion in memory
 * behind one mutex, and turns them into JSON and type descriptions. A context gets the user's
 * override when it is recorded under its binding. push_recent applies none and stores what it is
 * given, so a caller who wants the override in the recent list must pass a context read back from
 * the store.
 */
#include "insertion/app_context_state.h"

#include <algorithm>

#include "core/text.h"
#include "insertion/app_context_detection.h"
#include "platform/caret_text.h"

namespace quillora::insertion {

namespace {
// Setting and removing an override both build the key here, so " Code.EXE " and "code.exe" reach
// the same entry.
std::string override_key(std::string_view process_name) {
  return ascii_lower(trim_unicode_whitespace(process_name));
}
}  // namespace

// The keys written here must agree with those in recent_app_entry_type_info; change both together.
OrderedJson recent_app_entry_to_json(const RecentAppEntry& entry) {
  OrderedJson out = OrderedJson::object();
  out["process_name"] = entry.process_name;
  // An absent title is written as null, so the key is present in every entry.
  out["window_title"] = entry.window_title ? OrderedJson(*entry.window_title) : OrderedJson(nullptr);
  out["category"] = std::string(context::category_name(entry.category));
  out["detected_at_ms"] = entry.detected_at_ms;
  return out;
}

OrderedJson app_context_override_to_json(const AppContextOverride& entry) {
  OrderedJson out = OrderedJson::object();
  out["process_name"] = entry.process_name;
  out["category"] = std::string(context::category_name(entry.category));
  return out;
}

void AppContextState::record_context(const std::string& binding_id, context::AppTranscriptionContext context) {
  std::lock_guard lock(mutex_);
  if (context.process_name) {
    // Not trimmed here: the detected name is already in key form.
    auto it = category_overrides_.find(ascii_lower(*context.process_name));
    // The category is fixed at this moment: an override set or removed later leaves contexts
    // already recorded as they are.
    if (it != category_overrides_.end()) context.category = it->second;
  }
  // A second recording for the same binding replaces the first.
  contexts_by_binding_[binding_id] = std::move(context);
}

std::optional<context::AppTranscriptionContext> AppContextState::context_for_binding(const std::string& binding_id) const {
  std::lock_guard lock(mutex_);
  auto it = contexts_by_binding_.find(binding_id);
  if (it == contexts_by_binding_.end()) return std::nullopt;
  return it->second;
}

void AppContextState::remove_context(const std::string& binding_id) {
  std::lock_guard lock(mutex_);
  contexts_by_binding_.erase(binding_id);
}

void AppContextState::push_recent(const context::AppTranscriptionContext& context) {
  std::lock_guard lock(mutex_);
  if (context.process_name && !context.process_name->empty()) {
    const std::string& name = *context.process_name;
    // Dropping the old entry first gives each process one place and moves it to the front: with a,
    // b, c listed, pushing b gives b, a, c.
    std::erase_if(recent_entries_, [&](const RecentAppEntry& e) { return e.process_name == name; });
    recent_entries_.push_front({name, context.window_title, context.category, context.detected_at_ms});
    while (recent_entries_.size() > kMaxRecentApps) recent_entries_.pop_back();
  }
  // Set even for a context without a process name, which does not enter the list.
  last_dictation_context_ = context;
}

std::optional<context::AppTranscriptionContext> AppContextState::last_context() const {
  std::lock_guard lock(mutex_);
  return last_dictation_context_;
}

std::vector<RecentAppEntry> AppContextState::recent_apps() const {
  std::lock_guard lock(mutex_);
  return {recent_entries_.begin(), recent_entries_.end()};
}

Status AppContextState::set_override(std::string_view process_name, context::AppContextCategory category) {
  std::string key = override_key(process_name);
  std::lock_guard lock(mutex_);
  // Adds the override or replaces the one already there.
  category_overrides_[std::move(key)] = category;
  return ok();
}

Status AppContextState::remove_override(std::string_view process_name) {
  const std::string key = override_key(process_name);
  std::lock_guard lock(mutex_);
  // Removing a name that has no override changes nothing and still answers ok.
  category_overrides_.erase(key);
  return ok();
}

std::vector<AppContextOverride> AppContextState::list_overrides() const {
  std::lock_guard lock(mutex_);
  std::vector<AppContextOverride> out;
  out.reserve(category_overrides_.size());
  // The map is unordered, so a caller that needs a stable order must sort the result.
  for (const auto& [name, category] : category_overrides_) out.push_back({name, category});
  return out;
}

void AppContextState::remember_insertion(LastInsertion insertion) {
  // Cut to the tail before taking the lock, so that the text work does not hold up other callers.
  insertion.text = platform::text_before_caret(insertion.text);
  std::lock_guard lock(mutex_);
  last_insertion_ = std::move(insertion);
}

void AppContextState::forget_insertion() {
  std::lock_guard lock(mutex_);
  last_insertion_.reset();
}

std::optional<LastInsertion> AppContextState::last_insertion() const {
  std::lock_guard lock(mutex_);
  return last_insertion_;
}

std::optional<OrderedJson> AppContextStateView::detect_current() const {
  // A view built without a window source answers none. Otherwise this is a fresh detection: it is
  // not stored, and the user's overrides are not applied to it.
  if (!foreground_) return std::nullopt;
  return context::app_context_to_json(detect_app_context(*foreground_));
}

std::optional<OrderedJson> AppContextStateView::last_recorded() const {
  if (!state_) return std::nullopt;
  // Works on a copy, so the store's lock is already released while the JSON is built.
  auto last = state_->last_context();
  if (!last) return std::nullopt;
  return context::app_context_to_json(*last);
}

TypeRef recent_app_entry_type_info(TypeCollection& types) {
  using namespace type_builders;
  return describe_type(
      types, {"RecentAppEntry", "quillora::insertion::RecentAppEntry"}, {"src/insertion/app_context_state.h", 25, 8},
      [&types] {
        // window_title is nullable to match the null that the JSON function writes.
        return record_of({{"process_name", str()},
                                    {"window_title", nullable(str())},
                                    {"category", named(context::app_context_category_type_info(types))},
                                    {"detected_at_ms", prim(Kind::U64)}});
      },
      " An entry of the list of recently detected applications (the last N dictation sessions).");
}

TypeRef app_context_override_type_info(TypeCollection& types) {
  using namespace type_builders;
  return describe_type(
      types, {"AppContextOverride", "quillora::insertion::AppContextOverride"}, {"src/insertion/app_context_state.h", 34, 8},
      [&types] {
        // Built with field() rather than plain pairs so that process_name can carry its own
        // description.
        return RecordDescription{
            {field("process_name", str(), " Same key format as `AppTranscriptionContext::process_name`."),
             field("category", named(context::app_context_category_type_info(types)))}};
      },
      " User-defined category override for a specific process.");
}

}  // namespace quillora::insertion
