#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// Where the local language-model servers are found and fetched from. The program uses
// the build's values; tests put their own servers, folders and digests in.
namespace quillora::llm {

inline constexpr uint16_t kLlamaServerPort = 8788;
inline constexpr std::string_view kLlamaReleaseTag = "b8849";

struct LlamaServerConfig {
  // The application data folder; none when it cannot be resolved.
  std::optional<std::filesystem::path> app_data_dir;
  // The release archive (empty: no asset for this platform) and the model file, each with
  // the SHA-256 its content must have.
  std::string archive_url;
  std::string archive_sha256;
  std::string model_url;
  std::string model_sha256;
  uint16_t port = kLlamaServerPort;
  std::chrono::milliseconds poll_interval{500};
  // A started server that is not healthy by then is terminated.
  std::chrono::milliseconds startup_deadline{60'000};
  std::chrono::milliseconds health_timeout{500};
  // A transfer slower than this for that long fails.
  uint64_t low_speed_bytes_per_second = 1024;
  std::chrono::seconds low_speed_time{60};
};

struct OllamaConfig {
  // The service's origin, without a trailing slash.
  std::string origin;
  // The program: a path, or a name looked up on PATH.
  std::string program = "ollama";
  // A pull that prints nothing for this long is killed.
  std::chrono::milliseconds pull_silence_limit{600'000};
};

// The build's values, with the application data folder of this user.
LlamaServerConfig default_llama_server_config();
OllamaConfig default_ollama_config();

// Both, as one piece of managed state the commands and the dictation read.
struct LocalLlmConfig {
  LlamaServerConfig llama = default_llama_server_config();
  OllamaConfig ollama = default_ollama_config();
};

}  // namespace quillora::llm
