#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/event_sink.h"
#include "core/result.h"
#include "models/model_events.h"
#include "models/model_info.h"
#include "models/model_settings.h"

namespace quillora::http {
struct DownloadError;
}

namespace quillora::models {

inline constexpr std::string_view kModelLogTarget = "quillora_app_lib::managers::model";
// The model asset server; catalog asset paths live below "<origin>/models".
inline constexpr std::string_view kDefaultModelAssetOrigin = "https://assets.quillora.app";
inline constexpr std::string_view kDefaultModelId = "parakeet-tdt-0.6b-v3-multilingual";
// Hidden from the model list and never auto-selected.
inline constexpr std::string_view kHiddenLegacyModelId = "parakeet-tdt-0.6b-v3";

struct DownloadOptions {
  std::chrono::milliseconds connect_timeout{30'000};
  // A transfer that moves less than this for low_speed_time ends as failed (a stall).
  uint64_t low_speed_bytes_per_second = 1024;
  std::chrono::seconds low_speed_time{60};
  std::chrono::milliseconds progress_interval{100};
};

struct ModelManagerOptions {
  std::filesystem::path app_data_dir;  // empty: paths::app_data_dir()
  // Where the optimised models are kept; empty: paths::app_cache_dir(), or a "cache"
  // folder in `app_data_dir` when only that one is given (tests keep to their folder).
  std::filesystem::path app_cache_dir;
  std::filesystem::path resource_dir;  // empty: paths::resource_dir()
  // HTTPS origin of the model asset server; plain HTTP only on the loopback address.
  std::string asset_origin = std::string(kDefaultModelAssetOrigin);
  DownloadOptions download;
};

enum class DownloadOutcome {
  Downloaded,      // fetched, verified and put in place
  AlreadyPresent,  // the model was complete on disk; nothing was fetched
  Cancelled,       // stopped by cancel_download; the partial file stays for a resume
};

// The catalog in catalog order; lookups go through find_model_entry.
using ModelMap = std::vector<ModelInfo>;

// The canonical id of a stored id: legacy Parakeet ids map to the multilingual one.
std::string canonical_model_id(std::string_view id);

// The entry that answers to `id`: by canonical id, by the trimmed id, then by file name.
const ModelInfo* find_model_entry(const ModelMap& models, std::string_view id);
ModelInfo* find_model_entry(ModelMap& models, std::string_view id);

inline constexpr std::string_view kCannotDownloadText = "This build cannot download the model.";

// Whether the catalog entry can be fetched: it has an address and the archive's digest
// (the catalog's all-zero placeholder is no digest). Otherwise it is installed by hand.
bool can_download(const ModelInfo& entry);

// Checks that a model directory exists and, for the Parakeet ids, holds its required files
// at their minimum sizes.
Status validate_model_directory(std::string_view model_id, const std::filesystem::path& dir);

// Owns the catalog with each model's download state, the models folder, and the
// bookkeeping of downloads and archive extraction. Thread-safe.
class ModelManager {
 public:
  static Result<std::shared_ptr<ModelManager>> create(std::shared_ptr<ModelSettingsAccess> settings,
                                                      std::shared_ptr<EventSink> events,
                                                      ModelManagerOptions options = {});

  const std::filesystem::path& models_dir() const { return models_dir_; }
  const std::filesystem::path& model_runtime_cache_dir() const { return model_runtime_cache_dir_; }

  std::optional<ModelInfo> get_model_info(std::string_view id) const;
  // What a user without a speech model is told: the folder where the catalog's first
  // model goes when installed by hand.
  std::string missing_model_text() const;
  // That folder (the models folder joined with the first folder model's name); none when
  // the catalog has no model installed as a folder.
  std::optional<std::filesystem::path> speech_model_folder() const;
  // Every model but the hidden legacy one, in catalog order, flagged as recommended by
  // the machine profile.
  std::vector<ModelInfo> list_models() const;
  // Recomputes is_downloaded, is_downloading (cleared) and partial_size of every model.
  void update_download_status();
  // Recomputes is_downloaded of every model that is neither downloading nor being
  // unpacked: a folder the user completed by hand counts from then on.
  void refresh_installed_models();

  // Fetches, verifies and puts in place one model; blocks until done, so callers run it
  // on a worker. A second download of the same model (or of another entry with the same
  // file) while one runs starts no transfer: it waits and answers with that one. A transfer
  // that runs past the model's expected size (the catalog's, or a smaller one the response
  // states) stops with an error and its partial file is removed.
  Result<DownloadOutcome> download_model(std::string_view model_id);
  // Asks a running download of the model to stop; also reaches a stalled transfer.
  void cancel_download(std::string_view model_id);
  // Removes the model's file or folder, its partial download and its runtime cache; a
  // custom model also leaves the catalog. Emits "model-deleted" with the id.
  Status delete_model(std::string_view model_id);
  // Sets is_downloading on every entry with that file name.
  void set_downloading_for_file(const std::string& filename, bool downloading);
  bool is_extracting(std::string_view model_id) const;

 private:
  ModelManager() = default;
  // `<models folder>/<filename><suffix>`: the partial download and the staging folder
  // beside a model.
  std::filesystem::path with_suffix(const std::string& filename, std::string_view suffix) const {
    return models_dir_ / (filename + std::string(suffix));
  }

  // The stages of a download (model_download.cpp): the model complete on disk already
  // (an invalid folder is removed), the transfer with its progress events, a failed
  // transfer's answer, and the downloaded model put in place and selected when none is.
  // Whether the model is complete on disk. A folder that is not is removed for the
  // download to replace only when `replaceable` (a download will follow).
  bool already_in_place(const ModelInfo& entry, const std::string& model_id, bool replaceable);
  tl::expected<uint64_t, http::DownloadError> fetch_model(const ModelInfo& entry, const std::string& model_id,
                                                          const std::string& sha256,
                                                          const std::atomic<bool>& cancel_flag);
  Result<DownloadOutcome> download_failed(const ModelInfo& entry, const std::string& model_id,
                                          const std::string& sha256, const http::DownloadError& error);
  Result<DownloadOutcome> install_downloaded(const ModelInfo& entry, const std::string& model_id);
  Status extract_directory_model(const ModelInfo& entry, const std::string& model_id,
                                 const std::filesystem::path& archive);
  template <typename P>
  void emit(const Event<P>& event, const std::type_identity_t<P>& payload) {
    if (events_) events_->emit(event, payload);
  }
  void remove_cancel_flag(const std::string& model_id);
  void auto_select_on_start();

  std::shared_ptr<ModelSettingsAccess> settings_;
  std::shared_ptr<EventSink> events_;
  DownloadOptions download_options_;
  std::filesystem::path models_dir_;
  std::filesystem::path model_runtime_cache_dir_;

  mutable std::mutex models_mutex_;
  ModelMap available_models_;

  std::shared_ptr<std::mutex> cancel_mutex_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::map<std::string, std::shared_ptr<std::atomic<bool>>>> cancel_flags_ =
      std::make_shared<std::map<std::string, std::shared_ptr<std::atomic<bool>>>>();

  mutable std::shared_ptr<std::mutex> extracting_mutex_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::set<std::string>> extracting_models_ = std::make_shared<std::set<std::string>>();

  Result<DownloadOutcome> run_download(const ModelInfo& entry, const std::string& model_id);

  // File names with a download running right now, with the outcome it will have.
  std::mutex active_mutex_;
  std::map<std::string, std::shared_future<Result<DownloadOutcome>>> active_downloads_;
};

// The best downloaded model other than `exclude_id` for the language (and translation
// when asked): highest accuracy, the later one in list order on a tie.
std::optional<ModelInfo> select_fallback_model_for_language(const ModelManager& manager, std::string_view language,
                                                            bool requires_translation, std::string_view exclude_id);

}  // namespace quillora::models
