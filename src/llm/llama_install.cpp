/*
 * Puts the local server's program and model on disk and tells whether they are there. Every path
 * derives from the application data folder, so without one there is no path and nothing is ready.
 * The archive goes through a checked download, a staging folder and renames into the final folder,
 * and a marker holding its digest is written last; readiness compares that marker with the
 * configured digest. The model needs no marker, since its download reaches the final name only
 * after the digest check. The installer here takes no lock, so its callers must keep two runs from
 * sharing the fixed staging and download names.
 */
#include "llm/llama_install.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "core/archive_unpack.h"
#include "core/download.h"
#include "core/files.h"
#include "core/http_client.h"
#include "core/json.h"
#include "core/log.h"
#include "core/sha256.h"
#include "core/text.h"
#include "llm/local_llm_events.h"

namespace quillora::llm {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "quillora_app_lib::llm::llama_server";
// Nothing the release needs comes near this; a larger archive content is refused.
constexpr uint64_t kMaxExtractedBytes = 2ull << 30;

// The system's message plus the number, as in "No such file or directory (os error 2)".
std::string errno_text(int e) { return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")"; }

// The expected digest in lower case, or the error of an absent or malformed one.
Result<std::string> expected_digest(const DownloadRequest& request) {
  // Parsing also normalises the digest, so it can be compared as text; an absent one and a
  // malformed one get messages of their own.
  auto expected = parse_sha256_hex(request.expected_sha256.value_or(""));
  if (expected) return std::move(*expected);
  if (expected.error() == DigestProblem::missing)
    return fail(fmt::format("{} download is missing expected SHA-256", request.kind));
  return fail(fmt::format("{} download has an invalid expected SHA-256", request.kind));
}

// Both kinds of slash separate folders, since an archive may hold either: "build/bin/llama-server"
// and "build\bin\llama-server" both give "llama-server".
std::string base_name_of(std::string_view name) {
  const auto slash = name.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

}  // namespace

std::optional<fs::path> llm_data_dir(const LlamaServerConfig& config) {
  if (!config.app_data_dir || config.app_data_dir->empty()) return std::nullopt;
  return *config.app_data_dir / std::string(kLlmDirName);
}

std::optional<fs::path> llama_binary_path(const LlamaServerConfig& config) {
  auto dir = llm_data_dir(config);
  if (!dir) return std::nullopt;
  return *dir / std::string(kLlamaProgramName);
}

std::optional<fs::path> llama_model_path(const LlamaServerConfig& config) {
  auto dir = llm_data_dir(config);
  if (!dir) return std::nullopt;
  return *dir / "models" / std::string(kLlamaModelFile);
}

bool llama_binary_ready(const LlamaServerConfig& config) {
  auto program = llama_binary_path(config);
  if (!program) return false;
  std::error_code ec;
  // The program alone is not enough. Without a readable marker, or with one naming another digest,
  // the answer is no, so changing `archive_sha256` in the configuration makes an existing
  // installation count as not ready.
  if (!fs::exists(*program, ec)) return false;
  auto marker = read_file(program->parent_path() / std::string(kLlamaInstalledMarker));
  if (!marker) return false;
  const auto expected = parse_sha256_hex(config.archive_sha256);
  // The marker is written with a line break at its end, hence the trimming. A configured digest
  // that does not parse is never ready.
  return expected && trim_ascii_whitespace(*marker) == *expected;
}

// Only existence is tested: unlike the program, a model already in place stays ready when the
// configured digest changes.
bool llama_model_ready(const LlamaServerConfig& config) {
  auto model = llama_model_path(config);
  std::error_code ec;
  return model && fs::exists(*model, ec);
}

std::string transfer_label(const std::string& kind, uint64_t done, uint64_t total) {
  // Whole units of 1,048,576 bytes, rounded down: 31,457,280 bytes show as 30 and 1,000,000 bytes
  // as 0. A kind other than "model" is labelled as the engine.
  return fmt::format("{} {} MB / {} MB", kind == "model" ? "Modèle" : "Moteur", done / 1'048'576, total / 1'048'576);
}

bool keeps_archive_entry(std::string_view base_name) {
  if (base_name == kLlamaProgramName) return true;
  // Something must stand between "lib" and the first ".so". "libx.so" has 7 characters with ".so"
  // at 4 and is kept, as is "libx.so.1"; "lib.so" is too short, and "lib.so.1" has ".so" at 3, so
  // both are refused.
  return base_name.size() > 6 && base_name.substr(0, 3) == "lib" && base_name.find(".so") != std::string_view::npos &&
         base_name.find(".so") > 3;
}

Status download_with_progress(const DownloadRequest& request, const LlamaServerConfig& config,
                              EventSink* events) {
  std::error_code ec;
  if (request.dest.has_parent_path()) {
    fs::create_directories(request.dest.parent_path(), ec);
    if (ec) return fail(fmt::format("Failed to create directory: {}", ec.message()));
  }
  // Checked before the transfer: a malformed expectation can never be met.
  auto expected = expected_digest(request);
  if (!expected) return tl::unexpected(expected.error());

  // The partial file is a sibling of the destination, so the final move stays within one folder.
  // For the model, "qwen3-0.6b-q4_k_m.gguf" is first written as "qwen3-0.6b-q4_k_m.tmp".
  fs::path temp = request.dest;
  temp.replace_extension("tmp");

  http::Request get;
  get.url = request.url;
  get.max_redirects = 10;
  // A stalled transfer is bounded by its speed, not by a total time, so a slow but steady download
  // may run on.
  get.low_speed_bytes_per_second = config.low_speed_bytes_per_second;
  get.low_speed_time = config.low_speed_time;

  // Starting at 0 means 0 % is never emitted from here; callers that want that event send it
  // themselves before the download.
  int last_pct = 0;
  http::DownloadCallbacks callbacks;
  callbacks.progress = [&](const http::DownloadProgress& progress) {
    // A server that states no length is measured against the size hint, and a total of 0 becomes 1
    // so the division below holds.
    uint64_t total = progress.total.value_or(request.size_hint);
    if (total == 0) total = 1;
    // Capped at 99, as the digest check and the move still follow the last byte. 15,728,640 of
    // 31,457,280 bytes give 50; a body that outgrows its hint stays at 99.
    const int pct = static_cast<int>(std::min<uint64_t>(progress.downloaded * 100 / total, 99));
    // The callback may run far more often than the percentage moves; only a change reaches the
    // event sink.
    if (pct == last_pct) return;
    last_pct = pct;
    emit_setup_progress(events, request.kind, pct, transfer_label(request.kind, progress.downloaded, total));
  };
  auto downloaded = http::download_verified(get, {request.dest, temp, false},
                                            {*expected, request.max_bytes, std::nullopt}, callbacks);
  if (downloaded) return ok();
  const http::DownloadError& error = downloaded.error();
  switch (error.failure) {
    // The space goes in only with a known reason phrase: "HTTP 404 Not Found downloading ..." but
    // "HTTP 599 downloading ..." for a status without one.
    case http::DownloadFailure::status: {
      const std::string_view reason = http::reason_phrase(error.status);
      return fail(
          fmt::format("HTTP {}{}{} downloading {}", error.status, reason.empty() ? "" : " ", reason, request.url));
    }
    case http::DownloadFailure::open:
      return fail(fmt::format("Failed to create temp file: {}", errno_text(error.os_error)));
    case http::DownloadFailure::write: return fail(fmt::format("Write error: {}", errno_text(error.os_error)));
    case http::DownloadFailure::too_large:
      return fail(fmt::format("{} download is larger than the {} bytes expected: {}", request.kind, request.max_bytes,
                              request.url));
    // Once the response head has arrived the connection worked and the body broke off; before
    // that, the download never began.
    case http::DownloadFailure::transfer:
      return fail(fmt::format("{}: {}", error.head_seen ? "Stream error" : "Download failed", error.transfer.message));
    case http::DownloadFailure::finish:
      return fail(fmt::format("Failed to read {} download for verification: {}", request.kind,
                              errno_text(error.os_error)));
    case http::DownloadFailure::digest:
      return fail(fmt::format("{} download SHA-256 mismatch: expected {}, got {}", request.kind, *expected,
                              error.actual_sha256));
    case http::DownloadFailure::rename: return fail(fmt::format("Rename failed: {}", std::strerror(error.os_error)));
    default: return fail(error.message);
  }
}

void remove_leftover_staging(const LlamaServerConfig& config) {
  auto dir = llm_data_dir(config);
  if (!dir) return;
  std::error_code ec;
  // A missing folder is no error for `remove_all`, and other errors are ignored here.
  fs::remove_all(*dir / std::string(kLlamaStagingDir), ec);
}

Status unpack_llama_archive(const fs::path& archive_path, const fs::path& staging) {
  UnpackOptions options;
  options.format = ArchiveFormat::zip;
  // Regular files only: links, devices and the like are never unpacked.
  options.skip_unsupported = true;
  // Limits the unpacked size, which the download limit does not bound: a small zip can expand to
  // far more.
  options.max_bytes = kMaxExtractedBytes;
  options.place = [](const ArchiveEntryView& entry) -> Result<std::optional<ArchivePlacement>> {
    // Returning none skips the entry without failing the archive.
    if (entry.folder || entry.path.back() == '/' || entry.path.back() == '\\') return std::nullopt;
    // Only the last name component is used, so the archive's folders are flattened:
    // "build/bin/libx.so" lands directly in staging as "libx.so".
    const std::string base = base_name_of(entry.path);
    if (!keeps_archive_entry(base)) return std::nullopt;
    // The flag makes the file executable.
    return ArchivePlacement{base, true};
  };
  auto unpacked = unpack_archive(archive_path, staging, options);
  if (!unpacked) {
    const UnpackError& error = unpacked.error();
    switch (error.failure) {
      case UnpackFailure::header: return fail(fmt::format("Zip entry error: {}", error.message));
      case UnpackFailure::create: return fail(fmt::format("Failed to write {}: {}", error.entry, error.message));
      case UnpackFailure::too_large:
      case UnpackFailure::content:
      case UnpackFailure::write:
      case UnpackFailure::escaped: return fail(fmt::format("Failed to extract {}: {}", error.entry, error.message));
      default: return fail(fmt::format("Failed to read zip: {}", error.message));
    }
  }
  std::error_code ec;
  // Unwanted entries are skipped silently, so an archive without the program would otherwise
  // unpack without an error.
  if (!fs::is_regular_file(staging / std::string(kLlamaProgramName), ec))
    return fail(fmt::format("Failed to read zip: the archive holds no {}", kLlamaProgramName));
  return ok();
}

namespace {

// Unpacks the downloaded archive and moves its files into place.
Status install_from_archive(const fs::path& dir, const fs::path& archive_path, const fs::path& staging,
                            const LlamaServerConfig& config) {
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return fail(fmt::format("Failed to create directory: {}", ec.message()));
  // Everything is unpacked before the installed files are touched: a damaged archive leaves the
  // previous installation and its marker as they were.
  if (auto unpacked = unpack_llama_archive(archive_path, staging); !unpacked) return unpacked;

  // The old marker goes first: a half-replaced installation is never taken for ready.
  const fs::path marker = dir / std::string(kLlamaInstalledMarker);
  fs::remove(marker, ec);
  // The paths are collected first because renaming files out of a folder while iterating over it
  // leaves unspecified what the iterator still visits.
  std::vector<fs::path> staged;
  for (const auto& item : fs::directory_iterator(staging, ec)) staged.push_back(item.path());
  for (const auto& path : staged) {
    // Staging lies inside `dir`, so this is a move within one folder tree, and it replaces an
    // older file of the same name. A failure midway leaves the marker absent, and the next
    // readiness check asks for a new installation.
    fs::rename(path, dir / path.filename(), ec);
    if (ec) return fail(fmt::format("Failed to write {}: {}", path.filename().string(), ec.message()));
  }
  // The download was checked against this digest, so it is well formed.
  const std::string digest = parse_sha256_hex(config.archive_sha256).value_or("");
  // Last step: from here on the readiness check accepts the files. Writing it earlier would vouch
  // for files not yet moved.
  if (auto written = write_file_atomic(marker, digest + "\n"); !written)
    return fail(fmt::format("Failed to write {}: {}", kLlamaInstalledMarker, written.error().message));
  return ok();
}

}  // namespace

Status install_llama_binary(const LlamaServerConfig& config, EventSink* events) {
  auto dir = llm_data_dir(config);
  if (!dir) return fail("Cannot resolve binary directory");
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return fail(fmt::format("Failed to create directory: {}", ec.message()));
  // Files left from an interrupted run would otherwise be moved into place together with the new
  // ones.
  remove_leftover_staging(config);

  const fs::path archive_path = *dir / std::string(kLlamaArchiveTemp);
  DownloadRequest request{config.archive_url, config.archive_sha256, "binary", kArchiveSizeHint, archive_path,
                          kArchiveMaxBytes};
  if (auto downloaded = download_with_progress(request, config, events); !downloaded) return downloaded;

  const fs::path staging = *dir / std::string(kLlamaStagingDir);
  // The outcome is held back until the clean-up below has run, so failure and success take the
  // same path through it.
  auto installed = install_from_archive(*dir, archive_path, staging, config);
  // Installed or refused, neither the staging folder nor the download stays behind.
  fs::remove_all(staging, ec);
  fs::remove(archive_path, ec);
  if (!installed) return installed;
  log::info(kTarget, "[llama-server] binary extracted to {}", dir->string());
  return ok();
}

}  // namespace quillora::llm
