// The reply bodies of language-model providers: a chat completion (OpenAI-style), a
// Gemini generateContent reply, and the model lists of both kinds. Every reader runs on
// each input, as each could receive any body a server sends.
//
// Beyond not crashing: the text taken from a reply has every think block removed, and
// a body quoted in an error message is well-formed UTF-8.
#include <string>

#include "core/json.h"
#include "core/utf8.h"
#include "fuzz_support.h"
#include "llm/gemini_client.h"
#include "llm/llm_client.h"
#include "llm/provider_models.h"

using namespace quillora;

namespace {

void check_reply_text(const std::string& content) {
  const std::string text = llm::strip_think_blocks(content);
  FUZZ_CHECK(text.find("<think>") == std::string::npos, "a think block is left in the reply text: " + text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  const std::string_view body = fuzz::as_text(data, size);

  const std::string quoted = quote_outside_text(body);
  FUZZ_CHECK(is_valid_utf8(quoted), "a quoted reply body is not UTF-8");
  FUZZ_CHECK(quoted.size() <= kMaxQuotedBytes + 3, "a quoted reply body is longer than the cap");

  if (auto chat = llm::read_chat_reply(body); chat && *chat) check_reply_text(**chat);
  if (auto gemini = llm::read_gemini_reply(body); !gemini.parse_failed && gemini.text) check_reply_text(*gemini.text);

  if (auto parsed = parse_json(body)) {
    (void)llm::model_ids_from_openai_reply(*parsed);
    (void)llm::model_ids_from_gemini_reply(*parsed);
  }
  return 0;
}
