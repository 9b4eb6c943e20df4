#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "core/event_sink.h"
#include "llm/local_llm_config.h"
#include "core/type_collection.h"

// The local Ollama service: its status over HTTP, and its program run as "serve" and
// "pull" children.
namespace quillora::llm {

// Why an Ollama that answered gives no models ("reason" of the status).
inline constexpr std::string_view kOllamaListTooLarge = "answered, but its model list is too large";
inline constexpr std::string_view kOllamaListUnreadable = "answered, but its model list could not be read";

// {"available", "models": [{"name", "size_gb"}], "reason"} from a tags reply's status and
// body; "reason" is null unless Ollama answered without a usable model list.
OrderedJson ollama_status_from_reply(long status, std::string_view body);
// Its type description for the pages, with the model entry's (see
// core/type_collection.h).
TypeRef ollama_status_type_info(TypeCollection& types);

// GET /api/tags with a 3 s limit.
Result<OrderedJson> check_ollama_status(const OllamaConfig& config);

// Starts "<program> serve" detached from us; the error "Ollama not found (tried ...): ...".
Status start_ollama_serve(const OllamaConfig& config);

// The percentage a pull output line shows: the number between the blank or tab before the
// first "%" and that "%", 0 to 255; 0 when there is none.
uint8_t pull_line_percent(std::string_view line);

// Whether a model name may be handed to the program: a letter or digit, then letters,
// digits and "._:/-".
bool valid_ollama_model_name(std::string_view model);

// Runs "<program> pull <model>", emitting "ollama-pull-progress" per output line and
// "ollama-pull-done" or "ollama-pull-error" at the end.
Status pull_ollama_model(const OllamaConfig& config, const std::string& model, EventSink* events);

// Asks the service for one token of `model` so that it loads it; every outcome ignored.
void warmup_ollama_model(const OllamaConfig& config, const std::string& model);

}  // namespace quillora::llm
