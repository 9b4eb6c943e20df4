#include "settings/settings_store.h"

#include <map>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "core/files.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "settings/defaults.h"
#include "settings/secure_store.h"

namespace quillora::settings {

namespace fs = std::filesystem;

namespace {

// A stored record or file may hold API keys: messages about it reach the log with the
// texts they quote replaced by their lengths.
std::string redact_for_log(std::string_view message) {
  constexpr std::string_view kVariant = "unknown variant `";
  std::string out;
  size_t i = 0;
  while (i < message.size()) {
    if (message.compare(i, kVariant.size(), kVariant) == 0) {
      // The variant's own text may hold backticks: it ends where the reader's list of
      // the expected variants begins.
      const size_t open = i + kVariant.size();
      size_t end = message.rfind("`, expected ");
      if (end == std::string_view::npos || end < open) end = message.rfind("`, there are no variants");
      if (end == std::string_view::npos || end < open) end = message.size();
      out += fmt::format("unknown variant ({} bytes)", end - open);
      i = std::min(end + 1, message.size());
      continue;
    }
    const bool json_string = message.compare(i, 8, "string \"") == 0;
    const bool parser_token = message.compare(i, 12, "last read: '") == 0;
    if (!json_string && !parser_token) {
      out += message[i++];
      continue;
    }
    const size_t open = i + (json_string ? 8 : 12);
    const char close = json_string ? '"' : '\'';
    size_t end = open;
    while (end < message.size() && message[end] != close) end += (json_string && message[end] == '\\') ? 2 : 1;
    end = std::min(end, message.size());
    out += fmt::format("{}({} bytes)", json_string ? "string " : "last read: ", end - open);
    i = end + 1;
  }
  return out;
}

}  // namespace

namespace detail {

// One settings file held in memory: the whole JSON object of the file, loaded on first
// use, and a generation that counts the changes made to it. Shared by every store
// object of the same file in the process.
class StoreFile {
 public:
  explicit StoreFile(fs::path path) : path_(std::move(path)) {}

  struct Snapshot {
    std::optional<Json> value;
    uint64_t generation = 0;
  };

  const fs::path& path() const { return path_; }
  std::mutex& update_mutex() { return update_mutex_; }

  // True the first time this failure is seen since the file was last usable: a store
  // that stays unusable is reported once, not at every read.
  bool first_report_of(const std::string& failure) {
    std::lock_guard lock(mutex_);
    if (reported_failure_ == failure) return false;
    reported_failure_ = failure;
    return true;
  }

  Result<Snapshot> get(std::string_view key, const Clock& clock) {
    std::lock_guard lock(mutex_);
    if (auto loaded = ensure_loaded(clock); !loaded) return tl::unexpected(loaded.error());
    reported_failure_.reset();
    Snapshot snap;
    snap.generation = generation_;
    if (auto it = root_.find(std::string(key)); it != root_.end()) snap.value = *it;
    return snap;
  }

  // Sets the member and saves the file. With `expected` the change happens only when
  // nothing changed the store since that generation; `applied` tells whether it did.
  // Gives the store's generation after the call.
  Result<uint64_t> set_and_save(std::string_view key, Json value, std::optional<uint64_t> expected, bool& applied,
                                const Clock& clock) {
    auto done = set_and_save_locked(key, std::move(value), expected, applied, clock);
    if (applied) notify_changed();
    return done;
  }

  // Keeps the file aside as unreadable and stores `value` in place of its member, unless
  // the store changed since `expected`.
  Result<uint64_t> replace_unreadable(std::string_view key, Json value, uint64_t expected, bool& applied,
                                      const Clock& clock) {
    auto done = replace_unreadable_locked(key, std::move(value), expected, applied, clock);
    if (applied) notify_changed();
    return done;
  }

  // Calls `listener` after every change of the record (on the writer's thread, outside the
  // file's locks) for as long as the handle it gives is held.
  std::shared_ptr<void> watch(std::function<void()> listener) {
    auto held = std::make_shared<std::function<void()>>(std::move(listener));
    std::lock_guard lock(listeners_mutex_);
    std::erase_if(listeners_, [](const auto& weak) { return weak.expired(); });
    listeners_.push_back(held);
    return held;
  }

 private:
  void notify_changed() {
    std::vector<std::shared_ptr<std::function<void()>>> live;
    {
      std::lock_guard lock(listeners_mutex_);
      for (const auto& weak : listeners_)
        if (auto listener = weak.lock()) live.push_back(std::move(listener));
    }
    for (const auto& listener : live) (*listener)();
  }

  Result<uint64_t> set_and_save_locked(std::string_view key, Json value, std::optional<uint64_t> expected,
                                       bool& applied, const Clock& clock) {
    std::lock_guard lock(mutex_);
    applied = false;
    if (auto loaded = ensure_loaded(clock); !loaded) return tl::unexpected(loaded.error());
    if (expected && *expected != generation_) return generation_;
    root_[std::string(key)] = std::move(value);
    ++generation_;
    applied = true;
    if (auto saved = save(); !saved) return tl::unexpected(saved.error());
    return generation_;
  }

  Result<uint64_t> replace_unreadable_locked(std::string_view key, Json value, uint64_t expected, bool& applied,
                                             const Clock& clock) {
    std::lock_guard lock(mutex_);
    applied = false;
    if (auto loaded = ensure_loaded(clock); !loaded) return tl::unexpected(loaded.error());
    if (expected != generation_) return generation_;
    std::error_code ec;
    if (fs::exists(path_, ec)) {
      auto aside = keep_aside_unreadable(path_, clock.now_ms());
      if (!aside) return tl::unexpected(aside.error());
      log::error(kPersistenceLogTarget, "[settings] Kept the unreadable settings store aside as {}",
                 aside->string());
    }
    root_[std::string(key)] = std::move(value);
    ++generation_;
    applied = true;
    if (auto saved = save(); !saved) return tl::unexpected(saved.error());
    return generation_;
  }

  Status ensure_loaded(const Clock& clock) {
    if (loaded_) return ok();
    std::error_code ec;
    const auto status = fs::status(path_, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      return fail(fmt::format("cannot read {}: {}", path_.string(), ec.message()));
    }
    if (!fs::exists(status)) {
      root_ = Json::object();
      loaded_ = true;
      return ok();
    }
    if (fs::is_directory(status))
      return fail(fmt::format("{} is a folder, where the settings file should be; move it away so that the "
                              "settings can be stored",
                              path_.string()));
    if (!fs::is_regular_file(status)) return fail(fmt::format("{} is not a regular file", path_.string()));
    auto text = read_file(path_);
    if (!text) return tl::unexpected(text.error());
    auto parsed = parse_json(*text);
    if (parsed && parsed->is_object()) {
      root_ = std::move(*parsed);
      loaded_ = true;
      return ok();
    }
    // A file that is no JSON object cannot be used; keep it for the user before a
    // fresh store replaces it.
    const std::string why = parsed ? "the file does not hold a JSON object" : parsed.error().message;
    auto aside = keep_aside_unreadable(path_, clock.now_ms());
    if (!aside) {
      return fail(fmt::format("{} is unreadable ({}) and could not be kept aside: {}", path_.string(),
                              redact_for_log(why), aside.error().message));
    }
    log::error(kPersistenceLogTarget, "[settings] The settings store {} is unreadable ({}); kept aside as {}",
               path_.string(), redact_for_log(why), aside->string());
    root_ = Json::object();
    loaded_ = true;
    return ok();
  }

  Status save() {
    const std::string text = root_.dump(2, ' ', false, Json::error_handler_t::replace);
    return write_file_atomic(path_, text, fs::perms::owner_read | fs::perms::owner_write);
  }

  const fs::path path_;
  std::mutex mutex_;
  std::mutex update_mutex_;
  bool loaded_ = false;
  std::optional<std::string> reported_failure_;
  Json root_;
  uint64_t generation_ = 0;
  std::mutex listeners_mutex_;
  std::vector<std::weak_ptr<std::function<void()>>> listeners_;
};

namespace {
// One StoreFile per file in the process.
std::shared_ptr<StoreFile> shared_store_file(const fs::path& file) {
  static std::mutex registry_mutex;
  static std::map<fs::path, std::weak_ptr<StoreFile>> registry;
  const fs::path key = fs::absolute(file).lexically_normal();
  std::lock_guard lock(registry_mutex);
  if (auto existing = registry[key].lock()) return existing;
  auto created = std::make_shared<StoreFile>(key);
  registry[key] = created;
  return created;
}
}  // namespace

}  // namespace detail

namespace {

constexpr std::string_view kTarget = kPersistenceLogTarget;

bool is_no_key(std::string_view value) {
  const auto trimmed = trim_unicode_whitespace(value);
  return trimmed.empty() || trimmed == kConfiguredKeyMarker;
}

using StoreKey = Status (*)(platform::CredentialStore&, std::string_view, std::string_view);

// Empties each key that the credential store holds a key for, moving a key it lacks
// there first. A key the credential store did not confirm is kept.
void blank_confirmed_keys(std::map<std::string, std::string>& keys, platform::CredentialStore& credentials,
                          std::string (*entry_name)(std::string_view), StoreKey store_key) {
  for (auto& [provider_id, value] : keys) {
    if (is_no_key(value)) {
      value.clear();
      continue;
    }
    auto held = secure_store_get(credentials, entry_name(provider_id));
    if (held && *held) {
      value.clear();
      continue;
    }
    Status moved = held ? store_key(credentials, provider_id, value) : Status(tl::unexpected(held.error()));
    if (moved) {
      value.clear();
    } else {
      log::warn(kTarget,
                "[settings] The API key of provider '{}' (length {}) stays in the settings file until the credential "
                "store takes it: {}",
                provider_id, value.size(), moved.error().message);
    }
  }
}

void fill_key(std::map<std::string, std::string>& keys, const std::string& provider_id, const std::string& entry,
              platform::CredentialStore& credentials) {
  std::string fallback;
  auto it = keys.find(provider_id);
  if (it != keys.end() && trim_unicode_whitespace(it->second) != kConfiguredKeyMarker) fallback = it->second;
  // Never waits for the credential store: a key it has not read yet is read in the
  // background, and the record keeps its own value until then.
  auto held = secure_store_known(credentials, entry);
  keys[provider_id] = (held && *held && **held) ? ***held : fallback;
}

}  // namespace

void load_api_keys_from_secure_store(AppSettings& settings, platform::CredentialStore& credentials) {
  for (const auto& provider : settings.post_process_providers) {
    fill_key(settings.post_process_api_keys, provider.id, post_process_api_key_entry(provider.id), credentials);
  }
  const std::string cloud = settings.cloud_transcription_provider_id;
  fill_key(settings.cloud_transcription_api_keys, cloud, cloud_transcription_api_key_entry(cloud), credentials);
}

SettingsStore::SettingsStore(fs::path file, std::shared_ptr<platform::CredentialStore> credentials,
                             const Clock& clock)
    : store_(detail::shared_store_file(file)), credentials_(std::move(credentials)), clock_(clock) {}

SettingsStore::~SettingsStore() = default;

fs::path SettingsStore::default_file() { return paths::app_data_dir() / std::string(kSettingsStoreFileName); }

const fs::path& SettingsStore::file() const { return store_->path(); }

std::shared_ptr<void> SettingsStore::watch_changes(std::function<void()> listener) {
  // The handle keeps the shared file (and so its listeners) alive with it.
  struct Watch {
    std::shared_ptr<detail::StoreFile> file;
    std::shared_ptr<void> listener;
  };
  return std::make_shared<Watch>(Watch{store_, store_->watch(std::move(listener))});
}

void SettingsStore::set_load_passes(std::shared_ptr<SettingsLoadPasses> passes) {
  std::lock_guard lock(passes_mutex_);
  passes_ = std::move(passes);
}

std::shared_ptr<SettingsLoadPasses> SettingsStore::passes() const {
  std::lock_guard lock(passes_mutex_);
  return passes_;
}

AppSettings SettingsStore::without_confirmed_keys(AppSettings settings) {
  blank_confirmed_keys(settings.post_process_api_keys, *credentials_, post_process_api_key_entry,
                       store_post_process_api_key);
  blank_confirmed_keys(settings.cloud_transcription_api_keys, *credentials_, cloud_transcription_api_key_entry,
                       store_cloud_transcription_api_key);
  return settings;
}

Result<std::optional<Json>> SettingsStore::read_stored_settings_value() {
  auto snap = store_->get(kSettingsStoreKey, clock_);
  if (!snap) return tl::unexpected(snap.error());
  return std::move(snap->value);
}

AppSettings SettingsStore::read_settings(SettingsLoadPasses::Read kind, const StoredRecordStep& prepare_stored) {
  auto snap = store_->get(kSettingsStoreKey, clock_);
  if (!snap) {
    if (store_->first_report_of(snap.error().message))
      log::error(kTarget, "[settings] Failed to initialize settings store: {}; using the default settings",
                 snap.error().message);
    else
      log::debug(kTarget, "[settings] Failed to initialize settings store: {}", snap.error().message);
    return build_default_settings();
  }
  uint64_t generation = snap->generation;
  // Set once another writer changed the store during this read. That writer was told
  // its record is saved, so none of this read's later saves may overwrite it.
  bool superseded = false;

  // Saves `record` unless another writer changed the store since this read began: the
  // newer record stands, and the next read repairs it in turn.
  auto save_if_unchanged = [&](const AppSettings& record, std::string_view serialize_error) {
    if (superseded) return;
    auto value = settings_to_json_value(without_confirmed_keys(record.clone()));
    if (!value) {
      log::error(kTarget, "{}: {}", serialize_error, value.error().message);
      return;
    }
    bool applied = false;
    auto saved = store_->set_and_save(kSettingsStoreKey, std::move(*value), generation, applied, clock_);
    if (!saved) {
      log::warn(kTarget, "Failed to save settings store: {}", saved.error().message);
      return;
    }
    if (!applied) {
      log::debug(kTarget, "[settings] Settings changed meanwhile; this read's saves are skipped");
      superseded = true;
      return;
    }
    generation = *saved;
  };

  AppSettings record;
  if (!snap->value) {
    record = build_default_settings();
    save_if_unchanged(record, "Failed to serialize settings for persistence");
  } else if (auto parsed = settings_from_json_value(*snap->value)) {
    record = std::move(*parsed);
    if (prepare_stored && prepare_stored(record)) {
      save_if_unchanged(record, "Failed to serialize settings for persistence");
    }
  } else {
    log::error(kTarget, "[settings] The stored settings cannot be read ({}); using the default settings",
               redact_for_log(parsed.error().message));
    record = build_default_settings();
    auto value = settings_to_json_value(without_confirmed_keys(record.clone()));
    if (value) {
      bool applied = false;
      auto replaced = store_->replace_unreadable(kSettingsStoreKey, std::move(*value), generation, applied, clock_);
      if (!replaced) {
        log::warn(kTarget, "Failed to save settings store: {}", replaced.error().message);
      } else if (!applied) {
        log::debug(kTarget, "[settings] Settings changed meanwhile; this read's saves are skipped");
        superseded = true;
      } else {
        generation = *replaced;
      }
    }
  }

  if (auto passes = this->passes(); passes && passes->run(record, kind)) {
    save_if_unchanged(record, "Failed to serialize settings");
  }
  load_api_keys_from_secure_store(record, *credentials_);
  return record;
}

AppSettings SettingsStore::get_settings() { return read_settings(SettingsLoadPasses::Read::full); }

AppSettings SettingsStore::get_settings_fast() { return read_settings(SettingsLoadPasses::Read::fast); }

Status SettingsStore::write_settings(AppSettings settings) {
  // Under the update lock: a whole-record write lands before or after an update's read and
  // write, never between them, where the update would write back what it read and lose it.
  std::lock_guard lock(store_->update_mutex());
  return write_settings_locked(std::move(settings));
}

Status SettingsStore::write_settings_locked(AppSettings settings) {
  if (auto snap = store_->get(kSettingsStoreKey, clock_); !snap) {
    log::error(kTarget, "[settings] Failed to initialize settings store for write: {}", snap.error().message);
    return fail(fmt::format("[settings] Failed to initialize settings store for write: {}", snap.error().message));
  }
  auto value = settings_to_json_value(without_confirmed_keys(std::move(settings)));
  if (!value) {
    log::error(kTarget, "Failed to serialize settings for write: {}", value.error().message);
    return fail(fmt::format("Failed to serialize settings for write: {}", value.error().message));
  }
  bool applied = false;
  if (auto saved = store_->set_and_save(kSettingsStoreKey, std::move(*value), std::nullopt, applied, clock_); !saved) {
    log::warn(kTarget, "Failed to save settings store: {}", saved.error().message);
    return fail(fmt::format("Failed to save settings store: {}", saved.error().message));
  }
  return ok();
}

Status SettingsStore::persist_settings(const AppSettings& settings) {
  auto value = settings_to_json_value(without_confirmed_keys(settings.clone()));
  if (!value) {
    log::error(kTarget, "Failed to serialize settings for persistence: {}", value.error().message);
    return fail(fmt::format("Failed to serialize settings for persistence: {}", value.error().message));
  }
  bool applied = false;
  if (auto saved = store_->set_and_save(kSettingsStoreKey, std::move(*value), std::nullopt, applied, clock_); !saved) {
    log::warn(kTarget, "Failed to save settings store: {}", saved.error().message);
    return fail(fmt::format("Failed to save settings store: {}", saved.error().message));
  }
  return ok();
}

Result<AppSettings> SettingsStore::update_settings(const std::function<void(AppSettings&)>& change) {
  std::lock_guard lock(store_->update_mutex());
  AppSettings settings = get_settings();
  change(settings);
  if (auto written = write_settings_locked(settings.clone()); !written) return tl::unexpected(written.error());
  return settings;
}

Result<AppSettings> SettingsStore::update_settings_if(const std::function<bool(AppSettings&)>& change) {
  std::lock_guard lock(store_->update_mutex());
  AppSettings settings = get_settings();
  if (!change(settings)) return settings;
  if (auto written = write_settings_locked(settings.clone()); !written) return tl::unexpected(written.error());
  return settings;
}

}  // namespace quillora::settings
