// The stored settings: the text of settings_store.json as the settings store reads it
// (its member "settings" through the record reader), through the migrating read of
// the shortcut set-up and the load-time passes.
//
// Beyond not crashing: the record a read gives must be storable, and what is stored
// must read back as the same record (the store writes it with the same JSON writer
// and reads it with the same reader), and a second read of it must leave it as it is;
// the pages are served in English or French, whatever the record's language holds.
#include <memory>
#include <string>

#include "core/json.h"
#include "framework/page_server.h"
#include "fuzz_support.h"
#include "platform/fake/fake_credential_store.h"
#include "settings/app_settings.h"
#include "settings/app_version.h"
#include "settings/load_passes.h"
#include "settings/migrations.h"
#include "settings/settings_store.h"

using namespace quillora;

namespace {

// What the migrating read does with a record converted from the store, then what every
// read does (load_settings_with_migrations and SettingsStore::read_settings).
void read_steps(settings::AppSettings& record, settings::LoadTimePasses& passes) {
  settings::add_missing_default_bindings(record);
  settings::migrate_settings(record);
  settings::canonicalize_model_ids(record);
  passes.run(record, settings::SettingsLoadPasses::Read::full);
}

// The store file's text holding `record`, as the store saves it.
std::string stored_text(const settings::AppSettings& record) {
  auto value = settings::settings_to_json_value(record);
  FUZZ_CHECK(value.has_value(), "a record read from the store cannot be stored: " + value.error().message);
  Json root = Json::object();
  root[std::string(settings::kSettingsStoreKey)] = std::move(*value);
  return root.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  auto file = parse_json(fuzz::as_text(data, size));
  if (!file || !file->is_object()) return 0;
  auto member = file->find(std::string(settings::kSettingsStoreKey));
  if (member == file->end()) return 0;
  auto read = settings::settings_from_json_value(*member);
  if (!read) return 0;

  auto credentials = std::make_shared<platform::FakeCredentialStore>();
  settings::LoadTimePasses passes(credentials, std::string(settings::application_version()));
  settings::AppSettings record = std::move(*read);
  const std::string stored_language = record.app_language;
  read_steps(record, passes);
  // French exactly when the pages' own reading of the code is French.
  for (const std::string& language : {stored_language, record.app_language}) {
    std::string lower = language;
    for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    const bool french = lower == "fr" || lower.starts_with("fr-");
    FUZZ_CHECK(framework::page_language(language) == (french ? "fr" : "en"), "the page language of " + language);
  }

  const std::string text = stored_text(record);
  auto reparsed = parse_json(text);
  FUZZ_CHECK(reparsed.has_value(), "the stored text is no JSON: " + reparsed.error().message);
  auto back = settings::settings_from_json_value((*reparsed)[std::string(settings::kSettingsStoreKey)]);
  FUZZ_CHECK(back.has_value(), "a stored record does not read back: " + back.error().message + "\n" + text);
  FUZZ_CHECK(*back == record, "a stored record reads back as another record:\n" + text);

  read_steps(*back, passes);
  FUZZ_CHECK(*back == record, "a second read changes the stored record again:\n" + text);
  return 0;
}
