#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/json.h"
#include "llm/llm_client.h"
#include "settings/records.h"

// The model ids a provider offers, for the settings pages: Gemini's model list for
// "gemini", the OpenAI-style "{base}/models" for every other provider. Blocks like the
// chat client: pool threads only.
namespace quillora::llm {

// The ids in the reply's order (duplicates kept), or an error text.
tl::expected<std::vector<std::string>, std::string> fetch_provider_models(
    const settings::PostProcessProvider& provider, std::string_view api_key,
    const ChatClientConfig& config = ChatClientConfig());

// The five built-in model ids of the "quillora-cloud" provider, in order.
std::vector<std::string> cloud_fallback_models();

// The ids of an OpenAI-style reply: "data"[] objects' "id" (else "name") texts, or the
// texts of a bare array; any other shape gives none.
std::vector<std::string> model_ids_from_openai_reply(const Json& reply);
// The names of a Gemini reply's "models"[] without a leading "models/", kept only when
// they contain "gemini"; any other shape gives none.
std::vector<std::string> model_ids_from_gemini_reply(const Json& reply);

}  // namespace quillora::llm
