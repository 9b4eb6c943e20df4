/*
 * Fills the server configurations from the build's values and this user's data folder; fields not
 * set here keep their header defaults.
 */
#include "llm/local_llm_config.h"

#include "core/paths.h"

namespace quillora::llm {

LlamaServerConfig default_llama_server_config() {
  LlamaServerConfig config;
  std::filesystem::path dir = paths::app_data_dir();
  if (!dir.empty()) config.app_data_dir = dir;
  std::string base = QUILLORA_LLAMA_RELEASE_BASE;
  if (!base.empty() && std::string_view(QUILLORA_LLAMA_ASSET_SUFFIX).size() > 0) {
    const std::string tag(kLlamaReleaseTag);
    // No slash is added between base and tag, so the base must bring its own; the archive name
    // then repeats the tag: "b8849/llama-b8849" plus the suffix.
    std::string with_tag = base + tag;
    config.archive_url = with_tag + "/llama-" + tag + QUILLORA_LLAMA_ASSET_SUFFIX;
  }
  config.archive_sha256 = QUILLORA_LLAMA_ARCHIVE_SHA256;
  config.model_url = QUILLORA_LLAMA_MODEL_URL;
  config.model_sha256 = QUILLORA_LLAMA_MODEL_SHA256;
  return config;
}

OllamaConfig default_ollama_config() {
  OllamaConfig config;
  config.origin = QUILLORA_OLLAMA_URL;
  return config;
}

}  // namespace quillora::llm
