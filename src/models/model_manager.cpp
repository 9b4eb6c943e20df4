#include "models/model_manager.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "core/download.h"
#include "core/files.h"
#include "core/http_client.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/sha256.h"
#include "core/text.h"
#include "models/model_archive.h"
#include "models/model_catalog.h"

namespace quillora::models {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kLegacyIds[] = {"parakeet-tdt-0.6b-v3", "parakeet-tdt-0.6b-v3-english",
                                           "parakeet-tdt-0.6b-v3-int8"};
constexpr std::string_view kDirectoryCheckedIds[] = {"parakeet-tdt-0.6b-v3", "parakeet-tdt-0.6b-v3-english",
                                                     "parakeet-tdt-0.6b-v3-multilingual"};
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

fs::path with_suffix(const fs::path& dir, const std::string& filename, std::string_view suffix) {
  return dir / (filename + std::string(suffix));
}

bool loopback_http(std::string_view origin) {
  for (std::string_view host : {"http://127.0.0.1", "http://localhost", "http://[::1]"}) {
    if (origin.starts_with(host) && (origin.size() == host.size() || origin[host.size()] == ':' ||
                                     origin[host.size()] == '/')) {
      return true;
    }
  }
  return false;
}

Status verify_etag(const ModelInfo& entry, const std::string& model_id, const http::ResponseHead& head) {
  if (!entry.expected_etag) return ok();
  auto value = head.header("etag");
  bool visible = value.has_value();
  if (value) {
    for (unsigned char c : *value) {
      if (c != '\t' && (c < 0x20 || c > 0x7e)) visible = false;
    }
  }
  if (!visible) return fail(fmt::format("Missing ETag header for {}", model_id));
  if (trim_unicode_whitespace(*value) == *entry.expected_etag) return ok();
  return fail(fmt::format("ETag mismatch for {}: expected {}, got {}", model_id, *entry.expected_etag, *value));
}

// The most bytes a model file may reach. The catalog's size is a rounded number of
// megabytes, so one MiB past it (read as MiB) is still the model.
uint64_t catalog_size_limit(uint64_t size_mb) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  if (size_mb >= std::numeric_limits<uint64_t>::max() / kMiB - 1) return std::numeric_limits<uint64_t>::max();
  return (size_mb + 1) * kMiB;
}

// The catalog's SHA-256 in lower case, or why the download cannot be checked against it.
Result<std::string> expected_sha256(const ModelInfo& entry, const std::string& model_id) {
  if (!entry.expected_sha256) return fail(fmt::format("Model '{}' is missing expected_sha256", model_id));
  auto expected = parse_sha256_hex(*entry.expected_sha256);
  if (!expected) return fail(fmt::format("Model '{}' has an invalid expected_sha256 value", model_id));
  return std::move(*expected);
}

constexpr std::string_view kDefaultModelFolder = "parakeet-tdt-0.6b-v3-int8";
constexpr std::string_view kDefaultModelExportName = "Parakeet TDT 0.6B v3 int8";

// A catalog without the published archive's digest carries zeros in its place.
bool placeholder_digest(std::string_view digest) {
  return std::all_of(digest.begin(), digest.end(), [](char c) { return c == '0'; });
}

std::string http_status_failure(long status) {
  std::string_view reason = http::reason_phrase(status);
  return fmt::format("Failed to download model: HTTP {} {}", status, reason.empty() ? "<unknown status code>" : reason);
}

}  // namespace

bool can_download(const ModelInfo& entry) {
  if (!entry.url || entry.url->empty()) return false;
  const auto expected = expected_sha256(entry, entry.id);
  return expected && !placeholder_digest(*expected);
}

std::string canonical_model_id(std::string_view id) {
  std::string_view trimmed = trim_unicode_whitespace(id);
  for (auto legacy : kLegacyIds) {
    if (trimmed == legacy) return std::string(kDefaultModelId);
  }
  return std::string(trimmed);
}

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
  return fs::exists(final_path, ec);
}

}  // namespace

Result<std::shared_ptr<ModelManager>> ModelManager::create(std::shared_ptr<ModelSettingsAccess> settings,
                                                           std::shared_ptr<EventSink> events,
                                                           ModelManagerOptions options) {
  const fs::path data_dir = options.app_data_dir.empty() ? paths::app_data_dir() : options.app_data_dir;
  if (data_dir.empty()) return fail("Failed to get app data dir: no application data directory");
  if (!options.asset_origin.starts_with("https://") && !loopback_http(options.asset_origin)) {
    return fail(fmt::format("Model asset origin must be an HTTPS address: {}", options.asset_origin));
  }
  const fs::path resource_dir = options.resource_dir.empty() ? paths::resource_dir() : options.resource_dir;

  std::shared_ptr<ModelManager> manager(new ModelManager());
  manager->settings_ = std::move(settings);
  manager->events_ = std::move(events);
  manager->download_options_ = options.download;
  manager->models_dir_ = data_dir / "models";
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
    fs::remove_all(old_cache, ec);
    if (ec) log::warn(kModelLogTarget, "The old optimised-model cache {} stays: {}", old_cache.string(), ec.message());
  }

  auto catalog = load_model_catalog(resource_dir, model_asset_base(options.asset_origin));
  if (!catalog) return tl::unexpected(catalog.error());
  manager->available_models_ = std::move(*catalog);

  // A model once shipped among the resources moves to the user's models folder.
  const fs::path bundled = resource_dir / "models" / kBundledModelFile;
  const fs::path migrated = manager->models_dir_ / kBundledModelFile;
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
      changed = canonicalize(profile.recommended_model_id) || changed;
      if (profile.secondary_model_id) changed = canonicalize(*profile.secondary_model_id) || changed;
      if (profile.active_runtime_model_id) changed = canonicalize(*profile.active_runtime_model_id) || changed;
    }
    return changed;
  });

  ModelSettings current = settings_->read();
  if (current.transcription_engine_mode == TranscriptionEngineMode::GroqCloud) return;

  std::lock_guard lock(models_mutex_);
  if (!current.selected_model.empty() && !find_model_entry(available_models_, current.selected_model)) {
    log::info(kModelLogTarget, "Selected model '{}' not found in available models, clearing selection",
              current.selected_model);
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

std::string ModelManager::missing_model_text() const {
  std::lock_guard lock(models_mutex_);
  for (const auto& m : available_models_) {
    if (!m.is_directory || m.id == kHiddenLegacyModelId) continue;
    // The model is named as the README names it: by the export the user fetches.
    const std::string& name = m.filename == kDefaultModelFolder ? std::string(kDefaultModelExportName) : m.name;
    return fmt::format(
        "No speech model is installed. Put the files of {} in {} (see \"Installing the speech model by hand\" in "
        "the README), then dictate again.",
        name, (models_dir_ / m.filename).string());
  }
  return std::string(kNoSpeechModelText);
}

std::optional<fs::path> ModelManager::hand_install_folder() const {
  std::lock_guard lock(models_mutex_);
  for (const auto& m : available_models_) {
    if (!m.is_directory || m.id == kHiddenLegacyModelId) continue;
    return models_dir_ / m.filename;
  }
  return std::nullopt;
}

std::optional<ModelInfo> ModelManager::get_model_info(std::string_view id) const {
  std::lock_guard lock(models_mutex_);
  const ModelInfo* entry = find_model_entry(available_models_, id);
  return entry ? std::optional<ModelInfo>(*entry) : std::nullopt;
}

std::vector<ModelInfo> ModelManager::list_models() const {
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
    copy.is_recommended = std::find(recommended.begin(), recommended.end(), m.id) != recommended.end();
    // A running download's partial file as it is now: a page that starts watching late
    // shows how far it has come.
    if (copy.is_downloading) {
      std::error_code ec;
      const uintmax_t size = fs::file_size(with_suffix(models_dir_, m.filename, ".partial"), ec);
      if (!ec) copy.partial_size = size;
    }
    out.push_back(std::move(copy));
  }
  return out;
}

bool ModelManager::is_extracting(std::string_view model_id) const {
  std::lock_guard lock(*extracting_mutex_);
  return extracting_models_->contains(std::string(model_id));
}

void ModelManager::update_download_status() {
  std::lock_guard lock(models_mutex_);
  std::error_code ec;
  for (auto& m : available_models_) {
    const fs::path partial = with_suffix(models_dir_, m.filename, ".partial");
    if (m.is_directory) {
      const fs::path extracting = with_suffix(models_dir_, m.filename, ".extracting");
      const bool busy = is_extracting(m.id);
      if (fs::exists(extracting, ec) && !busy) {
        log::warn(kModelLogTarget, "Cleaning up interrupted extraction for model: {}", m.id);
        fs::remove_all(extracting, ec);
      }
    }
    m.is_downloaded = complete_on_disk(models_dir_, m);
    m.is_downloading = false;
    uintmax_t size = fs::is_regular_file(partial, ec) ? fs::file_size(partial, ec) : 0;
    m.partial_size = ec ? 0 : size;
  }
}

void ModelManager::refresh_installed_models() {
  std::lock_guard lock(models_mutex_);
  for (auto& m : available_models_) {
    if (m.is_downloading || m.is_custom || is_extracting(m.id)) continue;
    m.is_downloaded = complete_on_disk(models_dir_, m);
  }
}

void ModelManager::set_downloading_for_file(const std::string& filename, bool downloading) {
  std::lock_guard lock(models_mutex_);
  for (auto& m : available_models_) {
    if (m.filename == filename) m.is_downloading = downloading;
  }
}

void ModelManager::remove_cancel_flag(const std::string& model_id) {
  std::lock_guard lock(*cancel_mutex_);
  cancel_flags_->erase(model_id);
}

Status ModelManager::delete_model(std::string_view model_id_view) {
  const std::string model_id(model_id_view);
  log::debug(kModelLogTarget, "ModelManager: delete_model called for: {}", model_id);
  ModelInfo entry;
  {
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
  const fs::path cache_path = model_runtime_cache_dir_ / entry.filename;
  if (fs::exists(fs::symlink_status(cache_path, ec))) fs::remove_all(cache_path, ec);  // failures are ignored

  if (entry.is_custom) {
    std::lock_guard lock(models_mutex_);
    available_models_.erase(std::remove_if(available_models_.begin(), available_models_.end(),
                                           [&](const ModelInfo& m) { return m.id == entry.id; }),
                            available_models_.end());
    log::debug(kModelLogTarget, "ModelManager: removed custom model from available models");
  } else {
    update_download_status();
    log::debug(kModelLogTarget, "ModelManager: download status updated");
  }
  emit(page_events::kModelDeleted, model_id);
  return ok();
}

void ModelManager::cancel_download(std::string_view model_id_view) {
  const std::string model_id(model_id_view);
  log::debug(kModelLogTarget, "ModelManager: cancel_download called for: {}", model_id);
  std::optional<std::string> filename;
  {
    std::lock_guard lock(models_mutex_);
    if (const ModelInfo* entry = find_model_entry(available_models_, model_id)) filename = entry->filename;
  }
  {
    std::lock_guard lock(*cancel_mutex_);
    auto it = cancel_flags_->find(model_id);
    if (it != cancel_flags_->end()) {
      it->second->store(true);
      log::info(kModelLogTarget, "Cancellation flag set for: {}", model_id);
    } else {
      log::warn(kModelLogTarget, "No active download found for: {}", model_id);
    }
  }
  if (filename) set_downloading_for_file(*filename, false);
  update_download_status();
  emit(page_events::kModelDownloadCancelled, model_id);
  log::info(kModelLogTarget, "Download cancellation initiated for: {}", model_id);
}

Result<DownloadOutcome> ModelManager::download_model(std::string_view model_id_view) {
  const std::string model_id(model_id_view);
  ModelInfo entry;
  {
    std::lock_guard lock(models_mutex_);
    const ModelInfo* found = find_model_entry(available_models_, model_id);
    if (!found) return fail(fmt::format("Model not found: {}", model_id));
    entry = *found;
  }
  if (!entry.url) return fail("No download URL for model");

  // One download per file at a time: two would write the same partial file. A second
  // request waits for the running one and answers with its outcome.
  std::promise<Result<DownloadOutcome>> promise;
  {
    std::unique_lock lock(active_mutex_);
    if (auto running = active_downloads_.find(entry.filename); running != active_downloads_.end()) {
      auto outcome = running->second;
      lock.unlock();
      log::info(kModelLogTarget, "Download of model {} already in progress; waiting for it", model_id);
      return outcome.get();
    }
    active_downloads_.emplace(entry.filename, promise.get_future().share());
  }
  Result<DownloadOutcome> outcome = run_download(entry, model_id);
  {
    std::lock_guard lock(active_mutex_);
    active_downloads_.erase(entry.filename);
  }
  promise.set_value(outcome);
  return outcome;
}

Result<DownloadOutcome> ModelManager::run_download(const ModelInfo& entry, const std::string& model_id) {
  const fs::path final_path = models_dir_ / entry.filename;
  const fs::path partial_path = with_suffix(models_dir_, entry.filename, ".partial");
  std::error_code ec;

  if (fs::exists(final_path, ec)) {
    bool complete = true;
    if (entry.is_directory) {
      if (!validate_model_directory(model_id, final_path)) {
        log::warn(kModelLogTarget, "Existing model files are invalid for '{}', removing and re-downloading", model_id);
        fs::remove_all(final_path, ec);
        fs::remove(partial_path, ec);
        complete = false;
      }
    }
    if (complete) {
      fs::remove(partial_path, ec);
      update_download_status();
      return DownloadOutcome::AlreadyPresent;
    }
  }

  // Without a digest to check the archive against nothing is fetched: the user installs
  // the model by hand.
  const auto expected = expected_sha256(entry, model_id);
  if (!expected) {
    return tl::unexpected(expected.error());
  } else if (placeholder_digest(*expected)) {
    return fail(fmt::format("{} {}", kCannotDownloadText, missing_model_text()));
  }

  uint64_t offset = 0;
  if (fs::exists(partial_path, ec)) {
    offset = fs::file_size(partial_path, ec);
    if (ec) return fail(fmt::format("Failed to read the size of {}: {}", partial_path.string(), ec.message()));
    log::info(kModelLogTarget, "Resuming download of model {} from byte {}", model_id, offset);
  } else {
    log::info(kModelLogTarget, "Starting fresh download of model {} from {}", model_id, *entry.url);
  }

  set_downloading_for_file(entry.filename, true);
  auto cancel_flag = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(*cancel_mutex_);
    (*cancel_flags_)[model_id] = cancel_flag;
  }
  auto end_with = [&](std::string message, bool remove_flag) -> Result<DownloadOutcome> {
    set_downloading_for_file(entry.filename, false);
    if (remove_flag) remove_cancel_flag(model_id);
    return fail(std::move(message));
  };

  auto emit_progress = [&](uint64_t downloaded, uint64_t total, double percentage) {
    emit(page_events::kModelDownloadProgress, {model_id, downloaded, total, percentage});
  };

  std::optional<std::chrono::steady_clock::time_point> last_emit;
  // The newest figures held back by the interval: sent once it has passed, also while no
  // byte arrives, so a transfer that stops after a burst shows the bytes it has.
  std::optional<http::DownloadProgress> held;
  auto send = [&](const http::DownloadProgress& progress, std::chrono::steady_clock::time_point now) {
    // A response that states no size gives no total, resumed or not: the digest decides.
    const uint64_t total = progress.total.value_or(0);
    const double done = static_cast<double>(progress.downloaded);
    emit_progress(progress.downloaded, total, total > 0 ? done / total * 100.0 : progress.finished ? 100.0 : 0.0);
    last_emit = now;
    held.reset();
  };
  http::DownloadCallbacks callbacks;
  callbacks.check_head = [&](const http::ResponseHead& head) { return verify_etag(entry, model_id, head); };
  callbacks.progress = [&](const http::DownloadProgress& progress) {
    const auto now = std::chrono::steady_clock::now();
    if (!progress.finished && last_emit && now - *last_emit < download_options_.progress_interval) {
      held = progress;
      return;
    }
    send(progress, now);
  };
  // Asked about once a second by the transfer even while it waits for data.
  callbacks.cancelled = [&] {
    const auto now = std::chrono::steady_clock::now();
    if (held && last_emit && now - *last_emit >= download_options_.progress_interval) send(*held, now);
    return cancel_flag->load();
  };

  http::Request request;
  request.url = *entry.url;
  request.connect_timeout = download_options_.connect_timeout;
  request.low_speed_bytes_per_second = download_options_.low_speed_bytes_per_second;
  request.low_speed_time = download_options_.low_speed_time;
  // A directory model's archive stays the partial file until it is unpacked.
  const http::DownloadTarget target{entry.is_directory ? partial_path : final_path, partial_path, true};
  // The catalog's size is a rounded figure; a server that sends more is not sending this model.
  const http::DownloadExpectation expectation{*expected, catalog_size_limit(entry.size_mb),
                                              std::nullopt};

  auto downloaded = http::download_verified(request, target, expectation, callbacks);
  if (!downloaded && downloaded.error().failure == http::DownloadFailure::range_ignored) {
    log::warn(kModelLogTarget, "Server doesn't support range requests for model {}, restarting download", model_id);
    downloaded = http::download_verified(request, target, expectation, callbacks);
  }
  if (!downloaded) {
    const http::DownloadError& error = downloaded.error();
    const std::string partial = partial_path.string();
    switch (error.failure) {
      case http::DownloadFailure::cancelled:
        log::info(kModelLogTarget, "Download cancelled for: {}", model_id);
        set_downloading_for_file(entry.filename, false);
        remove_cancel_flag(model_id);
        return DownloadOutcome::Cancelled;
      case http::DownloadFailure::too_large: {
        std::string text =
            fmt::format("Download of {} exceeded its expected size of {} bytes", entry.filename, error.limit);
        log::warn(kModelLogTarget, "{}; removed the partial file", text);
        return end_with(std::move(text), true);
      }
      case http::DownloadFailure::refused: return end_with(error.message, true);
      case http::DownloadFailure::status: return end_with(http_status_failure(error.status), false);
      case http::DownloadFailure::finish: return end_with(fmt::format("Failed to write {}", partial), false);
      case http::DownloadFailure::digest:
        return end_with(fmt::format("SHA-256 mismatch for {}: expected {}, got {}", model_id, *expected,
                                    error.actual_sha256),
                        true);
      case http::DownloadFailure::rename:
        return end_with(fmt::format("Failed to move the model into place: {}", std::strerror(error.os_error)),
                        false);
      default: return end_with(error.message, false);
    }
  }

  if (entry.is_directory) {
    if (Status placed = extract_directory_model(entry, model_id, partial_path); !placed) {
      set_downloading_for_file(entry.filename, false);
      return tl::unexpected(placed.error());
    }
  }

  update_download_status();

  bool selected = false;
  Status written = settings_->update([&](ModelSettings& s) {
    if (!s.selected_model.empty()) return false;
    s.selected_model = model_id;
    selected = true;
    return true;
  });
  if (!written) {
    log::error(kModelLogTarget, "Failed to save the model selection: {}", written.error().message);
  } else if (selected) {
    log::info(kModelLogTarget, "Auto-selected newly downloaded model: {}", model_id);
  }

  remove_cancel_flag(model_id);
  emit(page_events::kModelDownloadComplete, model_id);
  log::info(kModelLogTarget, "Successfully downloaded model {} to \"{}\"", model_id, final_path.string());
  return DownloadOutcome::Downloaded;
}

Status ModelManager::extract_directory_model(const ModelInfo& entry, const std::string& model_id,
                                             const fs::path& archive) {
  const fs::path staging = with_suffix(models_dir_, entry.filename, ".extracting");
  const fs::path final_dir = models_dir_ / entry.filename;
  std::error_code ec;
  auto done_extracting = [&] {
    std::lock_guard lock(*extracting_mutex_);
    extracting_models_->erase(model_id);
  };
  // A failed install keeps nothing it wrote, the verified archive included: kept, it would
  // be "resumed" from its full size, a range past its end that a server answers with 416,
  // and every later download of the model would fail the same way.
  auto drop_archive = [&] {
    std::error_code ignored;
    fs::remove(archive, ignored);
  };
  auto failed = [&](std::string text) -> Status {
    drop_archive();
    set_downloading_for_file(entry.filename, false);
    done_extracting();
    emit(page_events::kModelExtractionFailed, {model_id, text});
    return fail(std::move(text));
  };
  // Failures of our own file operations also end the extraction state, so that a later
  // status refresh cleans up after them.
  auto file_error = [&](std::string text) -> Status {
    drop_archive();
    done_extracting();
    return fail(std::move(text));
  };

  {
    std::lock_guard lock(*extracting_mutex_);
    extracting_models_->insert(model_id);
  }
  emit(page_events::kModelExtractionStarted, model_id);
  log::info(kModelLogTarget, "Extracting archive for directory-based model: {}", model_id);

  fs::remove_all(staging, ec);
  fs::create_directories(staging, ec);
  if (ec) return file_error(fmt::format("Failed to create {}: {}", staging.string(), ec.message()));

  if (Status unpacked = extract_model_archive(archive, staging); !unpacked) {
    std::string text = "Failed to extract archive: " + unpacked.error().message;
    fs::remove_all(staging, ec);
    return failed(std::move(text));
  }

  std::vector<fs::path> top_dirs;
  for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (it->is_directory(entry_ec) && !it->is_symlink(entry_ec)) top_dirs.push_back(it->path());
  }
  if (ec) return file_error(fmt::format("Failed to list {}: {}", staging.string(), ec.message()));

  if (fs::exists(final_dir, ec)) {
    fs::remove_all(final_dir, ec);
    if (ec) return file_error(fmt::format("Failed to remove {}: {}", final_dir.string(), ec.message()));
  }
  if (top_dirs.size() == 1) {
    fs::rename(top_dirs.front(), final_dir, ec);
    if (ec) return file_error(fmt::format("Failed to move the model into place: {}", ec.message()));
    std::error_code ignored;
    fs::remove_all(staging, ignored);
  } else {
    fs::rename(staging, final_dir, ec);
    if (ec) return file_error(fmt::format("Failed to move the model into place: {}", ec.message()));
  }

  if (Status valid = validate_model_directory(model_id, final_dir); !valid) {
    std::string text = fmt::format("Extracted model files are invalid for '{}': {}", model_id, valid.error().message);
    log::warn(kModelLogTarget, "{}", text);
    fs::remove_all(final_dir, ec);
    fs::remove_all(staging, ec);
    return failed(std::move(text));
  }

  log::info(kModelLogTarget, "Successfully extracted archive for model: {}", model_id);
  done_extracting();
  emit(page_events::kModelExtractionCompleted, model_id);
  fs::remove(archive, ec);
  return ok();
}

std::optional<ModelInfo> select_fallback_model_for_language(const ModelManager& manager, std::string_view language,
                                                            bool requires_translation, std::string_view exclude_id) {
  std::optional<ModelInfo> best;
  for (auto& m : manager.list_models()) {
    if (m.id == exclude_id || !m.is_downloaded) continue;
    if (requires_translation && !m.supports_translation) continue;
    if (!is_language_in_list(m.supported_languages, language)) continue;
    if (!best || m.accuracy_score >= best->accuracy_score) best = std::move(m);
  }
  return best;
}

}  // namespace quillora::models
