/*
 * Gives the dictation pipeline its text services: post-processing of a transcript, agent chat,
 * glossary terms and the start of the local language model. One object owns the request and stage
 * helpers and builds a single set of services over them, which each process_text call reuses. The
 * services hold plain pointers into that object, so they are valid only as long as it lives.
 */
#include "dictation/dictation_text.h"

#include "dictation/transcription_coordinator.h"
#include "llm/llama_install.h"
#include "llm/text_processing_stages.h"
#include "settings/settings_store.h"
#include "text/dictionary_manager.h"

namespace quillora::dictation {

namespace {

class PostProcessedText final : public DictationText {
 public:
  explicit PostProcessedText(TextStageParts parts) : p_(std::move(parts)) {
    llm::LlmEnvironment env;
    env.credentials = p_.credentials.get();
    env.events = p_.events.get();
    requests_ = std::make_unique<llm::LlmPostProcessRequests>(std::move(env));
    stages_ = std::make_unique<llm::TextProcessingStages>(p_.dictionary);
    // Must come last in the constructor, because the services take the raw pointers of the two
    // helpers made just above.
    services_ = post_processing_services();
  }

  std::vector<std::string> session_glossary() override {
    return p_.glossary_terms ? p_.glossary_terms() : std::vector<std::string>{};
  }

  bool local_llm_installed() override {
    // Without a slot or an async runner start_local_llm does nothing, so installed files alone do
    // not count as ready.
    return p_.llama_slot && p_.async && llm::llama_binary_ready(p_.llama) && llm::llama_model_ready(p_.llama);
  }

  void start_local_llm() override {
    if (!p_.llama_slot || !p_.async) return;
    // The slot belongs to the application: once it is gone, nothing starts.
    p_.async->post([slot = std::weak_ptr<llm::LlamaServerSlot>(p_.llama_slot), llama = p_.llama, events = p_.events] {
      // The task captures copies and not this object, so it may run after the object is gone.
      if (auto owned = slot.lock()) llm::start_for_transcription(llm::LlamaServerEnv{llama, events.get(), owned});
    });
  }

  // The services are made once: they hold the stores and the stages, never a dictation's
  // own state; the settings are read from the store by each dictation's run.
  TextResult process_text(const TextRequest& request) override {
    return llm::process_transcription_text(services_, request);
  }

  llm::ChatResult agent_chat(const settings::PostProcessProvider& provider, const std::string& key,
                             const std::string& model, const std::string& question,
                             const std::string& system) override {
    return llm::send_chat_completion(provider, key, model, question, system, std::nullopt);
  }

 private:
  llm::PostProcessingServices post_processing_services() const {
    llm::PostProcessingServices services;
    services.settings = p_.settings.get();
    services.requests = requests_.get();
    services.stages = stages_.get();
    services.events = p_.events.get();
    services.telemetry = p_.telemetry;
    services.show_processing_overlay = p_.show_processing_overlay;
    // The coordinator is held weakly: if it has gone by the time post-processing starts, the
    // lifecycle step is skipped and the processing goes on.
    services.advance_to_post_process = [coordinator = p_.coordinator](uint64_t operation_id) {
      if (auto c = coordinator.lock())
        c->advance_operation_lifecycle(operation_id, diagnostics::TranscriptionLifecycleState::processing,
                                       "post-process");
    };
    services.update_voice_profile = p_.update_voice_profile;
    services.judge_answer = p_.judge_answer;
    // Unlike the start task, this closure shares ownership of the slot, so the slot exists
    // whenever it is called. With no slot it is left empty.
    if (p_.llama_slot) services.stop_llama_server = [slot = p_.llama_slot] { llm::stop_llama_server_process(*slot); };
    return services;
  }

  // Declared first and so destroyed last: the helpers and services below point to the stores it
  // owns.
  TextStageParts p_;
  std::unique_ptr<llm::LlmPostProcessRequests> requests_;
  std::unique_ptr<llm::TextProcessingStages> stages_;
  llm::PostProcessingServices services_;
};

}  // namespace

std::shared_ptr<DictationText> make_dictation_text(TextStageParts parts) {
  // Returns null without a settings store, so the caller must test the result before using it.
  if (!parts.settings) return nullptr;
  return std::make_shared<PostProcessedText>(std::move(parts));
}

}  // namespace quillora::dictation
