// The catalog with each model's state, the models folder and the choice of the selected
// model; the download of a model is in model_download.cpp.

#include "models/model_manager.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/files.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "models/model_catalog.h"

namespace quillora::models {
namespace fs = std::filesystem;
namespace {

// Ids that stored settings may still hold; canonical_model_id turns them into kDefaultModelId.
constexpr std::string_view kLegacyIds[] = {"parakeet-tdt-0.6b-v3", "parakeet-tdt-0.6b-v3-english",
                                           "parakeet-tdt-0.6b-v3-int8"};
// Ids whose folder contents are checked file by file. For other ids validate_model_directory asks
// just that the folder exists.
constexpr std::string_view kDirectoryCheckedIds[] = {"parakeet-tdt-0.6b-v3", "parakeet-tdt-0.6b-v3-english",
                                                     "parakeet-tdt-0.6b-v3-multilingual"};
// min_size is an inclusive floor in bytes: an encoder file of 99,999,999 bytes is refused, one of
// 100,000,000 passes.
struct RequiredFile {
  std::string_view name;
  uintmax_t min_size;
};
constexpr RequiredFile kRequiredFiles[] = {
    {"encoder-model.int8.onnx", 100'000'000}, {"decoder_joint-model.int8.onnx", 1'000'000},
    {"nemo128.onnx", 10'000},                 {"vocab.txt", 10'000},
    {"config.json", 10},
};
constexpr std::string_view kBundledModelFile = "ggml-small.bin";

// Right after the host must come the end of the text, a colon or a slash. Without that test a
// longer host name that merely begins with "localhost" would match too.
bool loopback_http(std::string_view origin) {
  for (std::string_view host : {"http://127.0.0.1", "http://localhost", "http://[::1]"}) {
    if (origin.starts_with(host) && (origin.size() == host.size() || origin[host.size()] == ':' ||
                                     origin[host.size()] == '/')) {
      return true;
    }
  }
  return false;
}

// The catalog file name for which missing_model_text shows the export name below instead of the
// catalog's own name.
constexpr std::string_view kDefaultModelFolder = "parakeet-tdt-0.6b-v3-int8";
constexpr std::string_view kDefaultModelExportName = "Parakeet TDT 0.6B v3 int8";

}  // namespace

// Trims first, then compares exactly, with case. An unknown id comes back trimmed, and a blank one
// comes back empty.
std::string canonical_model_id(std::string_view id) {
  std::string_view trimmed = trim_unicode_whitespace(id);
  for (auto legacy : kLegacyIds) {
    if (trimmed == legacy) return std::string(kDefaultModelId);
  }
  return std::string(trimmed);
}

// Makes three separate passes so that a canonical match anywhere in the list beats an earlier
// entry that matches by raw id or file name. Asked for "parakeet-tdt-0.6b-v3", it returns the
// multilingual entry when the catalog has one, and the entry with the legacy id otherwise. The
// pointer leads into the vector and is good until the list changes, so the methods here hold
// models_mutex_ while they use it.
const ModelInfo* find_model_entry(const ModelMap& models, std::string_view id) {
  const std::string_view trimmed = trim_unicode_whitespace(id);
  const std::string canonical = canonical_model_id(id);
  if (models.empty()) return nullptr;
  for (const auto& m : models) {
    if (m.id == canonical) return &m;
  }
  for (const auto& m : models) {
    if (m.id == trimmed) return &m;
  }
  for (const auto& m : models) {
    if (m.filename == trimmed) return &m;
  }
  return nullptr;
}

ModelInfo* find_model_entry(ModelMap& models, std::string_view id) {
  // Casting const away is valid because the list came in as non-const; the cast to const just
  // selects the other overload.
  return const_cast<ModelInfo*>(find_model_entry(static_cast<const ModelMap&>(models), id));
}

Status validate_model_directory(std::string_view model_id, const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return fail(fmt::format("model directory does not exist: {}", dir.string()));
  bool checked = false;
  for (auto id : kDirectoryCheckedIds) checked = checked || id == model_id;
  if (!checked) return ok();
  for (const auto& file : kRequiredFiles) {
    const fs::path p = dir / file.name;
    // symlink_status does not follow links, so a required file that is a symbolic link fails the
    // regular-file test below, whatever it points to.
    auto status = fs::symlink_status(p, ec);
    if (ec || !fs::exists(status)) return fail(fmt::format("missing required file '{}' in {}", file.name, dir.string()));
    if (!fs::is_regular_file(status)) {
      return fail(fmt::format("required path '{}' is not a file in {}", file.name, dir.string()));
    }
    uintmax_t size = fs::file_size(p, ec);
    if (ec) return fail(fmt::format("missing required file '{}' in {}", file.name, dir.string()));
    if (size < file.min_size) {
      return fail(fmt::format("file '{}' is too small ({} bytes, expected at least {} bytes)", file.name, size,
                              file.min_size));
    }
  }
  return ok();
}

namespace {

// Whether the model is in place: its file, or its folder with every file the engine needs.
bool complete_on_disk(const fs::path& models_dir, const ModelInfo& m) {
  std::error_code ec;
  const fs::path final_path = models_dir / m.filename;
  if (m.is_directory) return fs::is_directory(final_path, ec) && validate_model_directory(m.id, final_path).has_value();
  // The final name is enough for a single-file model: an unfinished download lies beside it under
  // the ".partial" suffix and does not count.
  return fs::exists(final_path, ec);
}

}  // namespace

// The order of the steps matters. The folders come first, and a bundled model is copied before
// update_download_status so that it counts as downloaded. The selection comes last because it
// reads is_downloaded. The catalog is filled without the lock, since no other thread can hold the
// manager yet.
Result<std::shared_ptr<ModelManager>> ModelManager::create(std::shared_ptr<ModelSettingsAccess> settings,
                                                           std::shared_ptr<EventSink> events,
                                                           ModelManagerOptions options) {
  const fs::path data_dir = options.app_data_dir.empty() ? paths::app_data_dir() : options.app_data_dir;
  if (data_dir.empty()) return fail("Failed to get app data dir: no application data directory");
  // Checked before this function creates any folder, so a refused origin leaves no new folders
  // behind.
  if (!options.asset_origin.starts_with("https://") && !loopback_http(options.asset_origin)) {
    return fail(fmt::format("Model asset origin must be an HTTPS address: {}", options.asset_origin));
  }
  const fs::path resource_dir = options.resource_dir.empty() ? paths::resource_dir() : options.resource_dir;

  // The constructor is private, which std::make_shared could not call.
  std::shared_ptr<ModelManager> manager(new ModelManager());
  manager->settings_ = std::move(settings);
  manager->events_ = std::move(events);
  manager->download_options_ = options.download;
  manager->models_dir_ = data_dir / "models";
  // With just app_data_dir set to "/tmp/t", the runtime cache becomes
  // "/tmp/t/cache/model-runtime-cache".
  const fs::path cache_dir = !options.app_cache_dir.empty()  ? options.app_cache_dir
                             : options.app_data_dir.empty() ? paths::app_cache_dir()
                                                            : data_dir / "cache";
  manager->model_runtime_cache_dir_ = cache_dir / "model-runtime-cache";

  std::error_code ec;
  if (Status made = create_private_directories(manager->models_dir_); !made) return fail(made.error().message);
  // The optimised models are a cache: without their folder the models load from their own
  // files, and each load warns of it once (speech/parakeet_engine.cpp).
  if (Status made = create_private_directories(manager->model_runtime_cache_dir_); !made)
    log::debug(kModelLogTarget, "No optimised-model cache: {}", made.error().message);
  // Earlier builds kept that cache in the data folder, where it is never cleaned.
  if (const fs::path old_cache = data_dir / "model-runtime-cache";
      old_cache != manager->model_runtime_cache_dir_ && fs::exists(fs::symlink_status(old_cache, ec))) {
    // The path comparison above matters when the given cache folder is the data folder itself:
    // both paths are then equal, and this call would delete the cache folder just created.
    fs::remove_all(old_cache, ec);
    if (ec) log::warn(kModelLogTarget, "The old optimised-model cache {} stays: {}", old_cache.string(), ec.message());
  }

  auto catalog = load_model_catalog(resource_dir, model_asset_base(options.asset_origin));
  if (!catalog) return tl::unexpected(catalog.error());
  manager->available_models_ = std::move(*catalog);

  // A model once shipped among the resources moves to the user's models folder.
  const fs::path bundled = resource_dir / "models" / kBundledModelFile;
  const fs::path migrated = manager->models_dir_ / kBundledModelFile;
  // The file is copied only when the user's folder has none of that name, so a file already there
  // is kept. The resource itself stays, and a failed copy makes create fail.
  if (fs::exists(bundled, ec) && !fs::exists(migrated, ec)) {
    log::info(kModelLogTarget, "Migrating bundled model {} to user directory", kBundledModelFile);
    fs::copy_file(bundled, migrated, ec);
    if (ec) return fail(ec.message());
    log::info(kModelLogTarget, "Successfully migrated {}", kBundledModelFile);
  }

  manager->update_download_status();
  manager->auto_select_on_start();
  return manager;
}

// Settles the stored selection at start: rewrites legacy ids, clears a selection the catalog does
// not know, then picks a downloaded model when none is selected. It relies on is_downloaded being
// current. A settings write that fails is logged and does not stop the start.
void ModelManager::auto_select_on_start() {
  auto write = [&](const std::function<bool(ModelSettings&)>& change) {
    if (Status written = settings_->update(change); !written) {
      log::error(kModelLogTarget, "Failed to save the model selection: {}", written.error().message);
    }
  };

  write([](ModelSettings& s) {
    auto canonicalize = [](std::string& value) {
      if (value.empty()) return false;
      std::string canonical = canonical_model_id(value);
      if (canonical == value) return false;
      value = std::move(canonical);
      return true;
    };
    bool changed = canonicalize(s.selected_model);
    if (s.adaptive_machine_profile) {
      auto& profile = *s.adaptive_machine_profile;
      // The call stands to the left of || on purpose of evaluation order: with `changed` first,
      // short-circuiting would skip this field whenever an earlier one had changed.
      changed = canonicalize(profile.recommended_model_id) || changed;
      if (profile.secondary_model_id) changed = canonicalize(*profile.secondary_model_id) || changed;
      if (profile.active_runtime_model_id) changed = canonicalize(*profile.active_runtime_model_id) || changed;
    }
    return changed;
  });

  // Read after the rewrite, so that the checks below work with canonical ids once that write has
  // succeeded.
  ModelSettings current = settings_->read();
  // In cloud mode the stored selection stays as it is, even if the catalog does not know it.
  if (current.transcription_engine_mode == TranscriptionEngineMode::GroqCloud) return;

  // Held to the end of the method, including the settings writes below. The mutex is not
  // recursive, so nothing reached from those writes may call a manager method that locks it again.
  std::lock_guard lock(models_mutex_);
  if (!current.selected_model.empty() && !find_model_entry(available_models_, current.selected_model)) {
    log::info(kModelLogTarget, "Selected model '{}' not found in available models, clearing selection",
              current.selected_model);
    // The local copy is cleared along with the stored one, so that the next test does not return
    // and a replacement is looked for.
    current.selected_model.clear();
    write([](ModelSettings& s) {
      s.selected_model.clear();
      return true;
    });
  }
  if (!current.selected_model.empty()) return;

  const ModelInfo* chosen = nullptr;
  bool use_general_rule = true;
  if (current.adaptive_machine_profile) {
    std::vector<std::string> candidates{current.adaptive_machine_profile->recommended_model_id};
    if (current.adaptive_machine_profile->secondary_model_id) {
      candidates.push_back(*current.adaptive_machine_profile->secondary_model_id);
    }
    // The first candidate the catalog knows ends the search, downloaded or not. If the recommended
    // model is known but not downloaded, the secondary one is not tried and the general rule
    // decides; the secondary one gets its turn when the catalog lacks the recommended one.
    for (const auto& candidate : candidates) {
      auto it = std::find_if(available_models_.begin(), available_models_.end(),
                             [&](const ModelInfo& m) { return m.id == candidate; });
      if (it == available_models_.end()) continue;
      if (it->is_downloaded) {
        chosen = &*it;
        use_general_rule = false;
      }
      break;
    }
  }
  if (use_general_rule) {
    // The general rule takes the first downloaded model in catalog order. The hidden legacy model
    // is passed over, as list_models would not show it as a choice.
    for (const auto& m : available_models_) {
      if (m.is_downloaded && m.id != kHiddenLegacyModelId) {
        chosen = &m;
        break;
      }
    }
  }
  if (!chosen) return;
  log::info(kModelLogTarget, "Auto-selecting model: {} ({})", chosen->id, chosen->name);
  const std::string id = chosen->id;
  write([&](ModelSettings& s) {
    s.selected_model = id;
    return true;
  });
  log::info(kModelLogTarget, "Successfully auto-selected model: {}", id);
}

namespace {

// The caller must hold models_mutex_ for as long as it uses the result, which points into the
// list.
const ModelInfo* first_folder_model(const ModelMap& models) {
  for (const auto& m : models)
    if (m.is_directory && m.id != kHiddenLegacyModelId) return &m;
  return nullptr;
}

}  // namespace

std::string ModelManager::missing_model_text() const {
  std::lock_guard lock(models_mutex_);
  if (const ModelInfo* m = first_folder_model(available_models_)) {
    // The model is named as the README names it: by the export the user fetches.
    const std::string& name = m->filename == kDefaultModelFolder ? std::string(kDefaultModelExportName) : m->name;
    return fmt::format(
        "No speech model is installed. Put the files of {} in {} (see \"Installing the speech model by hand\" in "
        "the README), then dictate again.",
        name, (models_dir_ / m->filename).string());
  }
  return std::string(kNoSpeechModelText);
}

// Uses the same choice of model as missing_model_text, so both name the same folder. The path is
// only put together here; the folder need not exist.
std::optional<std::filesystem::path> ModelManager::speech_model_folder() const {
  std::lock_guard lock(models_mutex_);
  if (const ModelInfo* m = first_folder_model(available_models_)) return models_dir_ / m->filename;
  return std::nullopt;
}

// Hands out a copy made under the lock, so the caller needs no lock, and later changes of state do
// not show in it.
std::optional<ModelInfo> ModelManager::get_model_info(std::string_view id) const {
  std::lock_guard lock(models_mutex_);
  const ModelInfo* entry = find_model_entry(available_models_, id);
  return entry ? std::optional<ModelInfo>(*entry) : std::nullopt;
}

std::vector<ModelInfo> ModelManager::list_models() const {
  // Read before models_mutex_ is taken, which keeps this settings access outside the lock.
  const ModelSettings current = settings_->read();
  std::vector<std::string> recommended;
  if (current.adaptive_machine_profile) {
    recommended.push_back(current.adaptive_machine_profile->recommended_model_id);
    if (current.adaptive_machine_profile->secondary_model_id) {
      recommended.push_back(*current.adaptive_machine_profile->secondary_model_id);
    }
  }
  std::vector<ModelInfo> out;
  std::lock_guard lock(models_mutex_);
  for (const auto& m : available_models_) {
    if (m.id == kHiddenLegacyModelId) continue;
    ModelInfo copy = m;
    // Set on the copy, so the flag follows the profile as it is at this call. The ids are compared
    // exactly, which works for profiles with legacy ids because auto_select_on_start has rewritten
    // them.
    copy.is_recommended = std::find(recommended.begin(), recommended.end(), m.id) != recommended.end();
    // A running download's partial file as it is now: a page that starts watching late
    // shows how far it has come.
    if (copy.is_downloading) {
      std::error_code ec;
      const uintmax_t size = fs::file_size(with_suffix(m.filename, ".partial"), ec);
      // If the size cannot be read, for instance because the file is not there yet, the last
      // recorded partial_size stays.
      if (!ec) copy.partial_size = size;
    }
    out.push_back(std::move(copy));
  }
  return out;
}

// Called by update_download_status and refresh_installed_models while they hold models_mutex_, so
// the lock order is models_mutex_, then extracting_mutex_. Code that takes them the other way
// round can deadlock.
bool ModelManager::is_extracting(std::string_view model_id) const {
  std::lock_guard lock(*extracting_mutex_);
  return extracting_models_->contains(std::string(model_id));
}

void ModelManager::update_download_status() {
  std::lock_guard lock(models_mutex_);
  std::error_code ec;
  for (auto& m : available_models_) {
    const fs::path partial = with_suffix(m.filename, ".partial");
    if (m.is_directory) {
      const fs::path extracting = with_suffix(m.filename, ".extracting");
      const bool busy = is_extracting(m.id);
      // A staging folder without a registered extraction is taken as left over and removed. An
      // extraction must therefore register its id before it creates the folder, or it could lose
      // the folder while unpacking.
      if (fs::exists(extracting, ec) && !busy) {
        log::warn(kModelLogTarget, "Cleaning up interrupted extraction for model: {}", m.id);
        fs::remove_all(extracting, ec);
      }
    }
    m.is_downloaded = complete_on_disk(models_dir_, m);
    m.is_downloading = false;
    uintmax_t size = fs::is_regular_file(partial, ec) ? fs::file_size(partial, ec) : 0;
    // A missing partial file gives 0, and so does a failed size query. Without the test of ec, the
    // error value of file_size, the largest uintmax_t, would be stored as the size.
    m.partial_size = ec ? 0 : size;
  }
}

// Unlike update_download_status, this leaves is_downloading, partial_size and staging folders
// alone, so a running download keeps its state. Custom models are skipped and keep the
// is_downloaded they have.
void ModelManager::refresh_installed_models() {
  std::lock_guard lock(models_mutex_);
  for (auto& m : available_models_) {
    if (m.is_downloading || m.is_custom || is_extracting(m.id)) continue;
    m.is_downloaded = complete_on_disk(models_dir_, m);
  }
}

void ModelManager::set_downloading_for_file(const std::string& filename, bool downloading) {
  std::lock_guard lock(models_mutex_);
  // The loop goes on after a match because several entries can share one file and must then show
  // the same state.
  for (auto& m : available_models_) {
    if (m.filename == filename) m.is_downloading = downloading;
  }
}

// Removes the model, then its partial file, then its cache. A failure on either of the first two
// returns at once, before the state is refreshed or the event sent. Parts that are not on disk are
// skipped, so the call can be repeated after a failure, and deleting a model that was not
// downloaded succeeds.
Status ModelManager::delete_model(std::string_view model_id_view) {
  const std::string model_id(model_id_view);
  log::debug(kModelLogTarget, "ModelManager: delete_model called for: {}", model_id);
  ModelInfo entry;
  {
    // The entry is copied and the lock released at the end of this block: the file work below can
    // take long, and update_download_status locks the same mutex again.
    std::lock_guard lock(models_mutex_);
    const ModelInfo* found = find_model_entry(available_models_, model_id);
    if (!found) return fail(fmt::format("Model not found: {}", model_id));
    entry = *found;
  }
  log::debug(kModelLogTarget, "ModelManager: Found model info: {} ({}, file {})", entry.id, entry.name, entry.filename);
  const fs::path final_path = models_dir_ / entry.filename;
  const fs::path partial_path = models_dir_ / (entry.filename + ".partial");
  log::debug(kModelLogTarget, "ModelManager: Model path: \"{}\"", final_path.string());
  log::debug(kModelLogTarget, "ModelManager: Partial path: \"{}\"", partial_path.string());

  std::error_code ec;
  // symlink_status: a link in the models folder is removed itself, never followed.
  const auto status = fs::symlink_status(final_path, ec);
  // A linked model folder fails this test and goes to the else branch, where fs::remove takes away
  // the link and leaves its target.
  if (entry.is_directory && !fs::is_symlink(status)) {
    if (fs::is_directory(status)) {
      log::info(kModelLogTarget, "Deleting model directory at: \"{}\"", final_path.string());
      fs::remove_all(final_path, ec);
      if (ec) return fail(fmt::format("Failed to delete model directory: {}", ec.message()));
    }
  } else if (fs::exists(status)) {
    log::info(kModelLogTarget, "Deleting model file at: \"{}\"", final_path.string());
    fs::remove(final_path, ec);
    if (ec) return fail(fmt::format("Failed to delete model file: {}", ec.message()));
  }
  if (fs::exists(fs::symlink_status(partial_path, ec))) {
    log::info(kModelLogTarget, "Deleting partial file at: \"{}\"", partial_path.string());
    fs::remove(partial_path, ec);
    if (ec) return fail(fmt::format("Failed to delete partial file: {}", ec.message()));
  }
  // The cache is derived from the model and named after its file, so a leftover does not make the
  // deletion fail.
  const fs::path cache_path = model_runtime_cache_dir_ / entry.filename;
  if (fs::exists(fs::symlink_status(cache_path, ec))) fs::remove_all(cache_path, ec);  // failures are ignored

  if (entry.is_custom) {
    std::lock_guard lock(models_mutex_);
    // Erasing shifts the later entries, so pointers into the list taken before this are no longer
    // valid. Catalog models are kept instead and just marked as not downloaded.
    available_models_.erase(std::remove_if(available_models_.begin(), available_models_.end(),
                                           [&](const ModelInfo& m) { return m.id == entry.id; }),
                            available_models_.end());
    log::debug(kModelLogTarget, "ModelManager: removed custom model from available models");
  } else {
    update_download_status();
    log::debug(kModelLogTarget, "ModelManager: download status updated");
  }
  // Sent after the state has changed and with the lock released, so a listener can call
  // list_models at once and see the result. The payload is the id as the caller gave it, which may
  // be a legacy id or a file name rather than entry.id.
  emit(page_events::kModelDeleted, model_id);
  return ok();
}

// Chooses from list_models, so the hidden legacy model is never a fallback. The result is empty
// when no model passes the filters.
std::optional<ModelInfo> select_fallback_model_for_language(const ModelManager& manager, std::string_view language,
                                                            bool requires_translation, std::string_view exclude_id) {
  std::optional<ModelInfo> best;
  for (auto& m : manager.list_models()) {
    // exclude_id is compared exactly, without canonical_model_id, so callers pass the id as the
    // catalog has it.
    if (m.id == exclude_id || !m.is_downloaded) continue;
    if (requires_translation && !m.supports_translation) continue;
    if (!is_language_in_list(m.supported_languages, language)) continue;
    // With accuracies 0.80, 0.85 and 0.85 in list order, the third model wins, because >= lets an
    // equal score replace the earlier one. Moving out of m is fine since the list is this call's
    // own copy.
    if (!best || m.accuracy_score >= best->accuracy_score) best = std::move(m);
  }
  return best;
}

}  // namespace quillora::models
