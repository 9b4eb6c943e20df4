#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "commands/command_table.h"
#include "context/app_context.h"
#include "core/result.h"
#include "settings/records.h"

namespace quillora::commands {

// Where fetch_post_process_models gets a provider's model ids: llm::fetch_provider_models
// unless another source is registered as managed state (tests point it at a local server).
struct ProviderModelSource {
  std::function<tl::expected<std::vector<std::string>, std::string>(const settings::PostProcessProvider& provider,
                                                                    const std::string& api_key)>
      fetch;
};

// What update_custom_words hands the adaptive vocabulary once the new list is saved: the
// words the list added (in order, duplicates kept) and the last dictation's context,
// if any. Registered as managed state by the vocabulary's owner; without it the
// vocabulary is left alone.
class CustomWordsVocabulary {
 public:
  virtual ~CustomWordsVocabulary() = default;
  virtual void record_custom_words_in_vocabulary(const std::vector<std::string>& added,
                                                 const std::optional<context::AppTranscriptionContext>& last) = 0;
};

// Post-processing provider, API keys, models, cloud transcription; prompts, actions,
// saved models; the custom word list.
Status register_llm_config_commands(CommandTable& table);

}  // namespace quillora::commands
