#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/clock.h"
#include "core/json.h"
#include "core/result.h"
#include "platform/credential_store.h"
#include "settings/app_settings.h"

namespace quillora::settings {

inline constexpr std::string_view kSettingsStoreFileName = "settings_store.json";
inline constexpr std::string_view kSettingsStoreKey = "settings";
inline constexpr std::string_view kPersistenceLogTarget = "quillora_app_lib::settings::persistence";

// The load-time passes: what repairs and normalises every record a read returns. The
// store runs them after converting the stored value (or building the defaults) and
// before it fills the API keys in from the credential store; when they answer true it
// saves the record once. With none installed (the state until the normalisation layer
// installs its passes at start-up) records are returned as read.
class SettingsLoadPasses {
 public:
  enum class Read {
    full,  // get_settings: every pass
    fast,  // get_settings_fast: the setup step's read, without the machine-profile refresh
  };
  virtual ~SettingsLoadPasses() = default;
  // Changes the record in place; true when it changed something that must be saved.
  virtual bool run(AppSettings& settings, Read read) = 0;
};

namespace detail {
class StoreFile;
}

// The only road between the settings record and its file, `settings_store.json` in the
// application data folder: one JSON object whose member "settings" holds the record.
//
// Every store object for the same file shares one in-memory copy of it, one lock for
// single reads and writes, and one lock for update_settings, process-wide. Saves are
// atomic (temporary file, fsync, rename) with mode 0600. API keys never reach the file:
// a save writes each key-map value empty once the credential store holds a key for that
// provider (and moves a key it lacks there first); a key the credential store could not
// take stays in the file, with a warning, until a later save moves it.
class SettingsStore {
 public:
  SettingsStore(std::filesystem::path file, std::shared_ptr<platform::CredentialStore> credentials,
                const Clock& clock = system_clock());
  ~SettingsStore();

  // settings_store.json in the application data folder.
  static std::filesystem::path default_file();

  // Installs the load-time passes (none: records are returned as read).
  void set_load_passes(std::shared_ptr<SettingsLoadPasses> passes);

  // A fresh copy of the record, repaired by the load-time passes, with the API keys
  // filled in from the credential store. Never fails: a store that cannot be opened
  // gives the bare default record (logged once while it stays so); a missing record is replaced by
  // the defaults, saved at once; an unreadable one is logged, its file kept aside as
  // "settings_store.json.unreadable-<ms>", and the defaults are used and saved.
  AppSettings get_settings();
  // The same read without the machine-profile refresh (the setup step's read).
  AppSettings get_settings_fast();

  // The read behind both, open to the migrating read of the shortcut set-up:
  // `prepare_stored` runs on a record converted from the store (never on the defaults)
  // before the load-time passes, and the record is saved when it answers true (adding
  // missing bindings, schema migrations).
  using StoredRecordStep = std::function<bool(AppSettings&)>;
  AppSettings read_settings(SettingsLoadPasses::Read kind, const StoredRecordStep& prepare_stored = {});

  // Stores the whole record. The last writer wins (never in the middle of an update);
  // to change single members while other threads may do the same, use update_settings.
  Status write_settings(AppSettings settings);
  // Saves a copy of the record (the loaders' save); the caller's record keeps its keys.
  Status persist_settings(const AppSettings& settings);
  // Reads, changes and writes the record under one process-wide lock, so that
  // concurrent changes of different members all survive. Gives the record as written
  // (keys included) or the save's error. `change` must not call back into the store's
  // update_settings.
  Result<AppSettings> update_settings(const std::function<void(AppSettings&)>& change);
  // The same, writing only when `change` returns true.
  Result<AppSettings> update_settings_if(const std::function<bool(AppSettings&)>& change);

  // A copy of the stored "settings" value; nothing when the member is absent.
  Result<std::optional<Json>> read_stored_settings_value();

  // Calls `listener` after every change any store of this file makes to the record (a
  // write, an update, a read's repair), on the writing thread and outside the store's
  // locks, for as long as the returned handle is held. The listener must not wait.
  std::shared_ptr<void> watch_changes(std::function<void()> listener);

  platform::CredentialStore& credentials() { return *credentials_; }
  const std::filesystem::path& file() const;

 private:
  Status write_settings_locked(AppSettings settings);
  // The record as it may be saved: keys confirmed by the credential store emptied.
  AppSettings without_confirmed_keys(AppSettings settings);
  std::shared_ptr<SettingsLoadPasses> passes() const;

  std::shared_ptr<detail::StoreFile> store_;
  std::shared_ptr<platform::CredentialStore> credentials_;
  const Clock& clock_;
  mutable std::mutex passes_mutex_;
  std::shared_ptr<SettingsLoadPasses> passes_;
};

// Fills each provider's API key into the record from the credential store: every
// provider of `post_process_providers` and the cloud transcription provider. An entry
// that is missing, cannot be read or is not read yet leaves the record's own value,
// "__configured__" read as no key. Never waits for the credential store (see
// CredentialStore::known_secret). Nothing is logged.
void load_api_keys_from_secure_store(AppSettings& settings, platform::CredentialStore& credentials);

}  // namespace quillora::settings
