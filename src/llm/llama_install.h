#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"
#include "core/event_sink.h"
#include "llm/local_llm_config.h"

// The local llama-server's files: the folder "quillora-llm" in the application data folder,
// the server program and its libraries kept flat there, the model in its "models" folder.
namespace quillora::llm {

inline constexpr std::string_view kLlmDirName = "quillora-llm";
inline constexpr std::string_view kLlamaProgramName = "llama-server";
inline constexpr std::string_view kLlamaArchiveTemp = "llama-server-download.tmp";
inline constexpr std::string_view kLlamaInstalledMarker = ".llama-server-installed";
inline constexpr std::string_view kLlamaStagingDir = ".llama-server-staging";
inline constexpr std::string_view kLlamaModelFile = "qwen3-0.6b-q4_k_m.gguf";
inline constexpr uint64_t kArchiveSizeHint = 31'457'280;
inline constexpr uint64_t kModelSizeHint = 471'859'200;
// The largest download each kind takes: several times what the pinned files weigh, so a
// server that sends more (or never stops) ends the transfer long before the disk fills.
inline constexpr uint64_t kArchiveMaxBytes = 512ull << 20;
inline constexpr uint64_t kModelMaxBytes = 2ull << 30;

std::optional<std::filesystem::path> llm_data_dir(const LlamaServerConfig& config);
std::optional<std::filesystem::path> llama_binary_path(const LlamaServerConfig& config);
std::optional<std::filesystem::path> llama_model_path(const LlamaServerConfig& config);

// The program is in place and the marker written after its installation names the
// archive digest this build expects.
bool llama_binary_ready(const LlamaServerConfig& config);
// Something exists at the model's path (it only ever arrives there after its check).
bool llama_model_ready(const LlamaServerConfig& config);

struct DownloadRequest {
  std::string url;
  std::optional<std::string> expected_sha256;
  std::string kind;  // "binary" or "model"
  uint64_t size_hint = 0;
  std::filesystem::path dest;
  // A body past this size ends the download as failed, its partial file removed.
  uint64_t max_bytes = kModelMaxBytes;
};

// "Moteur 12 MB / 30 MB", "Modèle ..." for the kind "model".
std::string transfer_label(const std::string& kind, uint64_t done, uint64_t total);

// Streams the body to "<dest minus extension>.tmp" (owner-only, through
// http::download_verified), hashing it as it is written, emits
// "llm-setup-progress" on every change of the whole percentage (1-99), checks the digest
// once the file is closed and moves it to `dest`. A body larger than `max_bytes` (stated
// or sent) fails the download.
Status download_with_progress(const DownloadRequest& request, const LlamaServerConfig& config,
                              EventSink* events);

// Downloads and checks the release archive, unpacks the program and its libraries
// (regular entries only, last name component only) into a staging folder, makes them
// executable there, renames them into the folder and writes the marker last.
Status install_llama_binary(const LlamaServerConfig& config, EventSink* events);

// Unpacks the kept entries of a zip archive flat into `staging` (an existing folder), each
// made executable; fails when an entry is damaged or the program is missing.
Status unpack_llama_archive(const std::filesystem::path& archive_path, const std::filesystem::path& staging);

// Removes a staging folder an interrupted installation left behind.
void remove_leftover_staging(const LlamaServerConfig& config);

// Whether an archive entry's name (any folders dropped) is one we keep: the program, or a
// shared library "lib*.so*".
bool keeps_archive_entry(std::string_view base_name);

}  // namespace quillora::llm
