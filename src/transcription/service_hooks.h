#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

// Services that the transcription engine and the model commands call but that live in
// subsystems above them. Each owner implements its interface and registers it (as
// application state, or with the manager's setter); while one is absent its callers skip it.
namespace quillora::transcription {

// The start-up warm-up state: re-evaluates itself, logging the reason.
class StartupWarmupRefresher {
 public:
  virtual ~StartupWarmupRefresher() = default;
  virtual void refresh_startup_warmup(std::string_view reason) = 0;
};

// The recording manager's reopening of the microphone stream for the selected device.
class MicrophoneStreamRefresher {
 public:
  virtual ~MicrophoneStreamRefresher() = default;
  virtual Status update_selected_device() = 0;
};

// One term of the vocabulary stage with its weight. `learned_from`: the forms a learned
// term was heard as in its place (the words a voice-feedback pairing took it from).
struct VocabularyTerm {
  std::string text;
  uint32_t weight = 0;
  std::vector<std::string> learned_from = {};
  bool operator==(const VocabularyTerm&) const = default;
};

// A word of the adaptive vocabulary with the forms it was learned from.
struct LearnedWord {
  std::string text;
  std::vector<std::string> learned_from = {};
  bool operator==(const LearnedWord&) const = default;
};
inline constexpr uint32_t kCustomWordWeight = 14;
inline constexpr uint32_t kVoiceProfileTermWeight = 10;
inline constexpr uint32_t kAdaptiveWordWeight = 8;
inline constexpr size_t kMaxVocabularyTerms = 24;

// Where the learned terms come from: the voice profile and the adaptive vocabulary.
class VocabularySources {
 public:
  virtual ~VocabularySources() = default;
  virtual std::vector<std::string> voice_profile_terms(const std::string& model_id, const std::string& language) = 0;
  virtual std::vector<LearnedWord> adaptive_words(const std::string& language) = 0;
};

// The custom-word matching applied to every recognised text with a non-empty term list.
// `language`: the dictation's selected language (learned terms leave its words alone).
class CustomWordMatcher {
 public:
  virtual ~CustomWordMatcher() = default;
  virtual std::string apply_custom_words(const std::string& text, std::span<const VocabularyTerm> terms,
                                         std::string_view language) = 0;
};

// The terms in weight order (custom words, then voice-profile terms, then adaptive
// words), blanks trimmed, empty and repeated terms (ignoring ASCII case) dropped, at most
// kMaxVocabularyTerms.
std::vector<VocabularyTerm> gather_vocabulary_terms(const std::vector<std::string>& custom_words,
                                                    const std::vector<std::string>& voice_profile_terms,
                                                    const std::vector<LearnedWord>& adaptive_words);
std::vector<VocabularyTerm> gather_vocabulary_terms(const std::vector<std::string>& custom_words,
                                                    const std::vector<std::string>& voice_profile_terms,
                                                    const std::vector<std::string>& adaptive_words);

}  // namespace quillora::transcription
