// The download of a model: one transfer per file at a time, checked against the catalog's
// digest and size, resumed from its partial file, with paced progress events and a cancel
// that reaches a stalled transfer; a folder model's archive is then unpacked into place.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/download.h"
#include "core/http_client.h"
#include "core/log.h"
#include "core/sha256.h"
#include "core/text.h"
#include "models/model_archive.h"
#include "models/model_manager.h"

namespace quillora::models {
namespace fs = std::filesystem;
namespace {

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

// A catalog without the published archive's digest carries zeros in its place.
bool placeholder_digest(std::string_view digest) {
  return std::all_of(digest.begin(), digest.end(), [](char c) { return c == '0'; });
}

std::string http_status_failure(long status) {
  std::string_view reason = http::reason_phrase(status);
  return fmt::format("Failed to download model: HTTP {} {}", status, reason.empty() ? "<unknown status code>" : reason);
}

// The progress events of one transfer, at most one an interval. The newest figures held
// back by the interval are sent once it has passed, also while no byte arrives, so a
// transfer that stops after a burst shows the bytes it has.
class ProgressPacer {
 public:
  using Emit = std::function<void(uint64_t downloaded, uint64_t total, double percentage)>;
  ProgressPacer(std::chrono::milliseconds interval, Emit emit) : interval_(interval), emit_(std::move(emit)) {}

  // The transfer's own figures: the last one, once the body has ended, is always sent.
  void progress(const http::DownloadProgress& progress) {
    const auto now = std::chrono::steady_clock::now();
    if (!progress.finished && last_emit_ && now - *last_emit_ < interval_) {
      held_ = progress;
      return;
    }
    send(progress, now);
  }

  // Called about once a second by the transfer even while it waits for data.
  void tick() {
    const auto now = std::chrono::steady_clock::now();
    if (held_ && last_emit_ && now - *last_emit_ >= interval_) send(*held_, now);
  }

 private:
  void send(const http::DownloadProgress& progress, std::chrono::steady_clock::time_point now) {
    // A response that states no size gives no total, resumed or not: the digest decides.
    const uint64_t total = progress.total.value_or(0);
    const double done = static_cast<double>(progress.downloaded);
    emit_(progress.downloaded, total, total > 0 ? done / total * 100.0 : progress.finished ? 100.0 : 0.0);
    last_emit_ = now;
    held_.reset();
  }

  std::chrono::milliseconds interval_;
  Emit emit_;
  std::optional<std::chrono::steady_clock::time_point> last_emit_;
  std::optional<http::DownloadProgress> held_;
};

// Why the unpacking of a folder model stopped: the archive did not unpack into a valid
// model (the pages are told, "model-extraction-failed"), or one of our own file
// operations failed.
struct ExtractionStop {
  std::string text;
  bool told = false;
};
using ExtractionStep = tl::expected<void, ExtractionStop>;

tl::unexpected<ExtractionStop> file_operation_failed(std::string text) {
  return tl::unexpected(ExtractionStop{std::move(text), false});
}

tl::unexpected<ExtractionStop> extraction_failed(std::string text) {
  return tl::unexpected(ExtractionStop{std::move(text), true});
}

// The archive unpacked into a fresh staging folder.
ExtractionStep unpack_archive(const fs::path& archive, const fs::path& staging) {
  std::error_code ec;
  fs::remove_all(staging, ec);
  fs::create_directories(staging, ec);
  if (ec) return file_operation_failed(fmt::format("Failed to create {}: {}", staging.string(), ec.message()));
  if (Status unpacked = extract_model_archive(archive, staging); !unpacked) {
    std::string text = "Failed to extract archive: " + unpacked.error().message;
    fs::remove_all(staging, ec);
    return extraction_failed(std::move(text));
  }
  return {};
}

// The unpacked model becomes the model's folder, replacing an earlier one: the archive's
// one top folder when it holds one, else the whole staging folder.
ExtractionStep move_into_place(const fs::path& staging, const fs::path& final_dir) {
  std::error_code ec;
  std::vector<fs::path> top_dirs;
  for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (it->is_directory(entry_ec) && !it->is_symlink(entry_ec)) top_dirs.push_back(it->path());
  }
  if (ec) return file_operation_failed(fmt::format("Failed to list {}: {}", staging.string(), ec.message()));

  if (fs::exists(final_dir, ec)) {
    fs::remove_all(final_dir, ec);
    if (ec) return file_operation_failed(fmt::format("Failed to remove {}: {}", final_dir.string(), ec.message()));
  }
  if (top_dirs.size() == 1) {
    fs::rename(top_dirs.front(), final_dir, ec);
    if (ec) return file_operation_failed(fmt::format("Failed to move the model into place: {}", ec.message()));
    std::error_code ignored;
    fs::remove_all(staging, ignored);
  } else {
    fs::rename(staging, final_dir, ec);
    if (ec) return file_operation_failed(fmt::format("Failed to move the model into place: {}", ec.message()));
  }
  return {};
}

// A model folder without the files the engine needs is removed again.
ExtractionStep check_extracted(const std::string& model_id, const fs::path& final_dir, const fs::path& staging) {
  if (Status valid = validate_model_directory(model_id, final_dir); !valid) {
    std::string text = fmt::format("Extracted model files are invalid for '{}': {}", model_id, valid.error().message);
    log::warn(kModelLogTarget, "{}", text);
    std::error_code ec;
    fs::remove_all(final_dir, ec);
    fs::remove_all(staging, ec);
    return extraction_failed(std::move(text));
  }
  return {};
}

}  // namespace

bool can_download(const ModelInfo& entry) {
  if (!entry.url || entry.url->empty()) return false;
  const auto expected = expected_sha256(entry, entry.id);
  return expected && !placeholder_digest(*expected);
}

void ModelManager::remove_cancel_flag(const std::string& model_id) {
  std::lock_guard lock(*cancel_mutex_);
  cancel_flags_->erase(model_id);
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
  // Without a digest to check the archive against nothing is fetched: the user installs
  // the model by hand, and a folder of theirs that is not complete yet stays as it is.
  const auto expected = expected_sha256(entry, model_id);
  const bool fetchable = expected && !placeholder_digest(*expected);
  if (already_in_place(entry, model_id, fetchable)) return DownloadOutcome::AlreadyPresent;
  if (!expected) {
    return tl::unexpected(expected.error());
  } else if (!fetchable) {
    return fail(fmt::format("{} {}", kCannotDownloadText, missing_model_text()));
  }

  const fs::path partial_path = with_suffix(entry.filename, ".partial");
  std::error_code ec;
  if (fs::exists(partial_path, ec)) {
    const uint64_t offset = fs::file_size(partial_path, ec);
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
  auto downloaded = fetch_model(entry, model_id, *expected, *cancel_flag);
  if (!downloaded) return download_failed(entry, model_id, *expected, downloaded.error());
  return install_downloaded(entry, model_id);
}

bool ModelManager::already_in_place(const ModelInfo& entry, const std::string& model_id, bool replaceable) {
  const fs::path final_path = models_dir_ / entry.filename;
  const fs::path partial_path = with_suffix(entry.filename, ".partial");
  std::error_code ec;
  if (!fs::exists(final_path, ec)) return false;
  if (entry.is_directory && !validate_model_directory(model_id, final_path)) {
    if (!replaceable) return false;
    log::warn(kModelLogTarget, "Existing model files are invalid for '{}', removing and re-downloading", model_id);
    fs::remove_all(final_path, ec);
    fs::remove(partial_path, ec);
    return false;
  }
  fs::remove(partial_path, ec);
  update_download_status();
  return true;
}

tl::expected<uint64_t, http::DownloadError> ModelManager::fetch_model(const ModelInfo& entry,
                                                                      const std::string& model_id,
                                                                      const std::string& sha256,
                                                                      const std::atomic<bool>& cancel_flag) {
  ProgressPacer pacer(download_options_.progress_interval, [&](uint64_t downloaded, uint64_t total, double percentage) {
    emit(page_events::kModelDownloadProgress, {model_id, downloaded, total, percentage});
  });
  http::DownloadCallbacks callbacks;
  callbacks.check_head = [&](const http::ResponseHead& head) { return verify_etag(entry, model_id, head); };
  callbacks.progress = [&](const http::DownloadProgress& progress) { pacer.progress(progress); };
  callbacks.cancelled = [&] {
    pacer.tick();
    return cancel_flag.load();
  };

  http::Request request;
  request.url = *entry.url;
  request.connect_timeout = download_options_.connect_timeout;
  request.low_speed_bytes_per_second = download_options_.low_speed_bytes_per_second;
  request.low_speed_time = download_options_.low_speed_time;
  const fs::path partial_path = with_suffix(entry.filename, ".partial");
  // A directory model's archive stays the partial file until it is unpacked.
  const http::DownloadTarget target{entry.is_directory ? partial_path : models_dir_ / entry.filename, partial_path,
                                    true};
  // The catalog's size is a rounded figure; a server that sends more is not sending this model.
  const http::DownloadExpectation expectation{sha256, catalog_size_limit(entry.size_mb), std::nullopt};

  auto downloaded = http::download_verified(request, target, expectation, callbacks);
  if (!downloaded && downloaded.error().failure == http::DownloadFailure::range_ignored) {
    log::warn(kModelLogTarget, "Server doesn't support range requests for model {}, restarting download", model_id);
    downloaded = http::download_verified(request, target, expectation, callbacks);
  }
  return downloaded;
}

Result<DownloadOutcome> ModelManager::download_failed(const ModelInfo& entry, const std::string& model_id,
                                                      const std::string& sha256, const http::DownloadError& error) {
  auto end_with = [&](std::string message, bool remove_flag) -> Result<DownloadOutcome> {
    set_downloading_for_file(entry.filename, false);
    if (remove_flag) remove_cancel_flag(model_id);
    return fail(std::move(message));
  };
  switch (error.failure) {
    case http::DownloadFailure::cancelled:
      log::info(kModelLogTarget, "Download cancelled for: {}", model_id);
      set_downloading_for_file(entry.filename, false);
      remove_cancel_flag(model_id);
      return DownloadOutcome::Cancelled;
    case http::DownloadFailure::too_large: {
      std::string text = fmt::format("Download of {} exceeded its expected size of {} bytes", entry.filename, error.limit);
      log::warn(kModelLogTarget, "{}; removed the partial file", text);
      return end_with(std::move(text), true);
    }
    case http::DownloadFailure::refused: return end_with(error.message, true);
    case http::DownloadFailure::status: return end_with(http_status_failure(error.status), false);
    case http::DownloadFailure::finish:
      return end_with(fmt::format("Failed to write {}", with_suffix(entry.filename, ".partial").string()), false);
    case http::DownloadFailure::digest:
      return end_with(fmt::format("SHA-256 mismatch for {}: expected {}, got {}", model_id, sha256, error.actual_sha256),
                      true);
    case http::DownloadFailure::rename:
      return end_with(fmt::format("Failed to move the model into place: {}", std::strerror(error.os_error)), false);
    default: return end_with(error.message, false);
  }
}

Result<DownloadOutcome> ModelManager::install_downloaded(const ModelInfo& entry, const std::string& model_id) {
  if (entry.is_directory) {
    if (Status placed = extract_directory_model(entry, model_id, with_suffix(entry.filename, ".partial")); !placed) {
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
  log::info(kModelLogTarget, "Successfully downloaded model {} to \"{}\"", model_id,
            (models_dir_ / entry.filename).string());
  return DownloadOutcome::Downloaded;
}

Status ModelManager::extract_directory_model(const ModelInfo& entry, const std::string& model_id,
                                             const fs::path& archive) {
  const fs::path staging = with_suffix(entry.filename, ".extracting");
  const fs::path final_dir = models_dir_ / entry.filename;
  {
    std::lock_guard lock(*extracting_mutex_);
    extracting_models_->insert(model_id);
  }
  emit(page_events::kModelExtractionStarted, model_id);
  log::info(kModelLogTarget, "Extracting archive for directory-based model: {}", model_id);

  ExtractionStep step = unpack_archive(archive, staging);
  if (step) step = move_into_place(staging, final_dir);
  if (step) step = check_extracted(model_id, final_dir, staging);

  auto done_extracting = [&] {
    std::lock_guard lock(*extracting_mutex_);
    extracting_models_->erase(model_id);
  };
  if (!step) {
    // A failed install keeps nothing it wrote, the verified archive included: kept, it
    // would be "resumed" from its full size, a range past its end that a server answers
    // with 416, and every later download of the model would fail the same way.
    std::error_code ignored;
    fs::remove(archive, ignored);
    // Failures of our own file operations also end the extraction state, so that a later
    // status refresh cleans up after them.
    ExtractionStop& stop = step.error();
    if (stop.told) set_downloading_for_file(entry.filename, false);
    done_extracting();
    if (stop.told) emit(page_events::kModelExtractionFailed, {model_id, stop.text});
    return fail(std::move(stop.text));
  }

  log::info(kModelLogTarget, "Successfully extracted archive for model: {}", model_id);
  done_extracting();
  emit(page_events::kModelExtractionCompleted, model_id);
  std::error_code ec;
  fs::remove(archive, ec);
  return ok();
}

}  // namespace quillora::models
