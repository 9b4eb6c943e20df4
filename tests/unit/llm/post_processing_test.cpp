/*
 * Calls process_action, post_process_transcription and run_voice_to_code against a local HTTP
 * server and checks what they return, send and log. The fixture owns the server, a fake credential
 * store, an event recorder and a log capture; env() hands the store and recorder to the code under
 * test, and settings_for builds settings whose single provider points at the server. A test alters
 * those settings or the server's handler, makes the call, then reads back the recorded request or
 * log line. Requests and log lines pile up during a test, so where an earlier call could hide a
 * wrong result the tests compare counts or clear the recorder.
 */
#include "llm/post_processing.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "llm/prompts.h"
#include "llm_test_support.h"
#include "platform/fake/fake_credential_store.h"
#include "settings/secure_store.h"
#include "test_support/event_recorder.h"
#include "test_support/log_capture.h"

namespace quillora::llm {
namespace {

using test_support::LocalHttpServer;
using testing::chat_reply;
using testing::provider;
using testing::reply_with;

// The two secrets differ so that an Authorization header shows which one was sent: the stored
// sign-in token for the cloud, or the key from the settings for another provider.
constexpr std::string_view kToken = "tok-SECRET-1234";
constexpr std::string_view kKey = "sk-SECRET-5678";

class PostProcessingTest : public ::testing::Test {
 protected:
  // Runs after each test of the fixture, so the search covers what the success, skip and error
  // paths logged. The length of the token may be logged, and two tests expect it.
  void TearDown() override {
    // No key or token ever reaches a record, whatever its level.
    for (const auto& line : logs()) {
      EXPECT_EQ(line.find(kToken), std::string::npos) << line;
      EXPECT_EQ(line.find(kKey), std::string::npos) << line;
    }
  }

  std::vector<std::string> logs() { return log_.messages(); }
  bool logged(std::string_view line) { return log_.has_line(line); }
  // Passes the addresses of fixture members, so the environment must not be used after the test
  // has ended.
  LlmEnvironment env() { return LlmEnvironment{&credentials_, &events_, ChatClientConfig()}; }
  // Until this is called the store holds no token, which is the state the cloud skip checks depend
  // on.
  void sign_in() { credentials_.put(settings::kCredentialService, settings::kAuthTokenEntry, std::string(kToken)); }

  // The active provider `id` pointed at the server with model "m" and, except for the
  // cloud, the key.
  settings::AppSettings settings_for(const std::string& id, bool structured = false) {
    settings::AppSettings s;
    auto p = provider(id, server_.origin() + "/v1");
    p.supports_structured_output = structured;
    // Replaces the default list, so an id such as "gone" matches nothing and no default provider
    // can step in for it.
    s.post_process_providers = {p};
    s.post_process_provider_id = id;
    s.post_process_models = {{id, "m"}};
    // The cloud's entry is empty, so a token seen in its requests must have come from the
    // credential store.
    s.post_process_api_keys = {{id, id == "quillora-cloud" ? "" : std::string(kKey)}};
    // The text of "blank" is whitespace rather than an empty string, for the case of a prompt that
    // is found but says nothing.
    s.post_process_prompts = {{"p1", "Clean", "Fix: ${output}"}, {"blank", "Blank", " \n "}};
    s.post_process_selected_prompt_id = "p1";
    return s;
  }

  // Needs at least one recorded request, since back() on an empty list is undefined behaviour.
  Json last_body() { return Json::parse(server_.requests().back().body); }

  // Members are built in this order and destroyed in reverse, so the log capture is in place
  // before the server starts and is still there when it stops.
  test_support::LogCapture log_;
  LocalHttpServer server_{reply_with(200, chat_reply("done"))};
  platform::FakeCredentialStore credentials_;
  test_support::EventRecorder events_;
};

// Each table case spoils settings that would otherwise work. The nullopt result shows that the
// call gave up, and the log line shows which check stopped it.
TEST_F(PostProcessingTest, ActionSkipsSendNothing) {
  struct Case {
    std::string name;
    std::function<void(settings::AppSettings&)> change;
    std::optional<std::string> model;
    std::optional<std::string> provider_id;
    std::string line;
  };
  // The first two cases make the same settings change and differ in the action's own provider id.
  // With "deleted" two lookups fail, the action's provider and then the active one; without an id
  // there is just the active one to miss, and the line names it. The "no model" case passes a
  // blank model as well as clearing the map, so that neither source can supply one.
  const std::vector<Case> cases = {
      {"no fallback", [](auto& s) { s.post_process_provider_id = "gone"; }, {}, "deleted",
       "[post-process] SKIP \u2014 no active provider as fallback either"},
      {"no active provider", [](auto& s) { s.post_process_provider_id = "gone"; }, {}, {},
       "[post-process] SKIP \u2014 no provider configured (post_process_provider_id=gone)"},
      {"no model", [](auto& s) { s.post_process_models.clear(); }, " ", {},
       "[post-process] SKIP \u2014 no model configured for provider 'openai'"},
      {"on-device provider",
       [](auto& s) {
         // The id changes in the provider entry and in the selection together; changing one alone
         // would end in the skip for a missing provider. The model comes as an argument because
         // the map still lists "openai" alone.
         s.post_process_providers[0].id = "apple_intelligence";
         s.post_process_provider_id = "apple_intelligence";
       },
       "m", {}, "Apple Intelligence provider selected on unsupported platform"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = settings_for("openai");
    c.change(s);
    EXPECT_EQ(process_action(s, "text", "Do it", env(), c.model, c.provider_id), std::nullopt);
    EXPECT_TRUE(logged(c.line));
  }
  // Nobody has signed in here, so the settings are complete and the missing token is what stops
  // the call.
  auto cloud = settings_for("quillora-cloud");
  EXPECT_EQ(process_action(cloud, "text", "Do it", env(), {}, {}), std::nullopt);
  EXPECT_TRUE(logged("[post-process] SKIP \u2014 Quillora Cloud action: no auth token in keyring"));
  // A store that cannot be read has to be told apart from one without a token: the same call now
  // logs a keyring error.
  credentials_.fail(platform::FakeCredentialStore::Operation::read,
                    platform::CredentialError::no_storage_access("locked"));
  EXPECT_EQ(process_action(cloud, "text", "Do it", env(), {}, {}), std::nullopt);
  // The text after the prefix comes from the credential store's error, so the line is matched by
  // its start.
  bool keyring_line = false;
  for (const auto& l : logs()) keyring_line |= l.starts_with("[post-process] SKIP \u2014 Quillora Cloud action: keyring error: ");
  EXPECT_TRUE(keyring_line);
  // Checked after the table and both cloud calls, so a request from one of them is enough to fail
  // the test.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(PostProcessingTest, ActionResolvesProviderModelAndPromptAndCleansTheReply) {
  sign_in();
  auto s = settings_for("quillora-cloud");
  // A zero-width space in front and U+FEFF behind: both must be gone from the result.
  server_.set_handler(reply_with(200, chat_reply("\u200BRewritten\uFEFF")));
  // A deleted provider falls back to the active one; a blank model to the configured one.
  EXPECT_EQ(process_action(s, "source", "${output}", env(), std::string("  "), std::string("deleted")),
            std::optional<std::string>("Rewritten"));
  EXPECT_TRUE(logged("[post-process] Action provider 'deleted' not found, falling back to active provider "
                     "'quillora-cloud'"));
  // The length is logged in place of the token, so "tok-SECRET-1234" appears as len=15.
  EXPECT_TRUE(logged(fmt::format("[post-process] Quillora Cloud action: auth token found (len={})", kToken.size())));
  auto request = server_.requests().back();
  EXPECT_EQ(request.header("Authorization"), std::optional<std::string>("Bearer " + std::string(kToken)));
  Json body = last_body();
  EXPECT_EQ(body["model"], "m");
  // The prompt was nothing but the placeholder. With that removed no instruction is left, so the
  // system prompt equals the one built for nullopt, and the dictated text travels apart from it as
  // the second message.
  EXPECT_EQ(body["messages"][0]["content"], build_action_system_prompt(std::nullopt));
  EXPECT_EQ(body["messages"][1]["content"], "source");

  // The cloud's default model gets the action editor with the instruction.
  s.post_process_models["quillora-cloud"] = "llama-3.3-70b-versatile";
  process_action(s, "source", "Summarise: ${output}", env(), {}, {});
  // The placeholder and the space before it are gone, so "Summarise: ${output}" reaches the editor
  // as "Summarise:".
  EXPECT_EQ(last_body()["messages"][0]["content"], conservative_editor_action("Summarise:"));

  // A reply that has content but strips down to nothing is still a result, an empty string. A
  // reply without choices has no content at all and gives nullopt with the empty-result line.
  server_.set_handler(reply_with(200, chat_reply("\u200B")));
  EXPECT_EQ(process_action(s, "source", "x", env(), {}, {}), std::optional<std::string>(""));
  server_.set_handler(reply_with(200, R"({"choices":[]})"));
  EXPECT_EQ(process_action(s, "source", "x", env(), {}, {}), std::nullopt);
  EXPECT_TRUE(logged("[post-process] LLM returned empty result for provider 'quillora-cloud'"));
  // Neither an empty nor a missing answer is a sign-in problem, so no event may have been sent.
  EXPECT_TRUE(events_.names().empty());
}

// The last two cases put "401" in the body of a 500 and of a 403. A check that searched the error
// text for the number would report an expired session there, so the decision has to rest on the
// status code and the provider id.
TEST_F(PostProcessingTest, OnlyANumeric401FromTheCloudReportsAnExpiredSession) {
  sign_in();
  struct Case {
    std::string provider_id;
    int status;
    std::string body;
    size_t events;
  };
  const std::vector<Case> cases = {
      {"quillora-cloud", 401, "expired", 1},
      {"openai", 401, "bad key", 0},
      {"quillora-cloud", 500, "upstream said 401", 0},
      {"quillora-cloud", 403, "401", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider_id + " " + std::to_string(c.status));
    // Without this the event of the first case would still be counted in the three after it.
    events_.clear();
    server_.set_handler(reply_with(c.status, c.body));
    EXPECT_EQ(process_action(settings_for(c.provider_id), "t", "p", env(), {}, {}), std::nullopt);
    // The vector holds the name c.events times: 0 demands an empty list, 1 demands exactly that
    // one event.
    EXPECT_EQ(events_.names(), std::vector<std::string>(c.events, "quillora:cloud-session-expired"));
  }
  // The logged error joins the numeric status, its reason phrase and the body of the reply.
  EXPECT_TRUE(logged("[post-process] ERROR \u2014 provider='quillora-cloud' error=API request failed with status 401 "
                     "Unauthorized: expired"));
}

TEST_F(PostProcessingTest, StandardPromptSkipsSendNothing) {
  struct Case {
    std::string name;
    std::function<void(settings::AppSettings&)> change;
    std::optional<context::AppContextCategory> category;
    std::string line;
  };
  // The missing selection is tried with openai and the chat category, because the cloud provider
  // with the email category has a built-in prompt to fall back on and would send a request. An id
  // without an entry and an entry without text are separate skips with lines of their own.
  const std::vector<Case> cases = {
      {"no provider", [](auto& s) { s.post_process_provider_id = "x"; }, {},
       "[post-process] SKIP \u2014 no active provider (post_process_provider_id=x)"},
      {"no model", [](auto& s) { s.post_process_models["openai"] = " "; }, {},
       "[post-process] SKIP \u2014 provider 'openai' has no model configured"},
      {"no prompt", [](auto& s) { s.post_process_selected_prompt_id.reset(); }, context::AppContextCategory::chat,
       "[post-process] SKIP - no prompt selected (post_process_selected_prompt_id is null)"},
      {"unknown prompt", [](auto& s) { s.post_process_selected_prompt_id = "nope"; }, {},
       "[post-process] SKIP - prompt 'nope' not found in post_process_prompts"},
      {"blank prompt", [](auto& s) { s.post_process_selected_prompt_id = "blank"; }, {},
       "[post-process] SKIP \u2014 selected prompt is empty"},
      {"on-device provider",
       [](auto& s) {
         s.post_process_providers[0].id = "apple_intelligence";
         s.post_process_provider_id = "apple_intelligence";
         // This entry point takes no model argument, so the map has to name the new id too;
         // otherwise the call could stop for want of a model.
         s.post_process_models = {{"apple_intelligence", "m"}};
       },
       {}, "Apple Intelligence provider selected on unsupported platform"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Structured output is on, so the skips have to come before the structured request as well as
    // the plain one.
    auto s = settings_for("openai", true);
    c.change(s);
    EXPECT_EQ(post_process_transcription(s, "t", c.category, std::nullopt, env()), std::nullopt);
    EXPECT_TRUE(logged(c.line));
  }
  EXPECT_EQ(post_process_transcription(settings_for("quillora-cloud"), "t", {}, {}, env()), std::nullopt);
  EXPECT_TRUE(logged("[post-process] SKIP \u2014 Quillora Cloud: no auth token in keyring"));
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(PostProcessingTest, StructuredRepliesAndTheOneLegacyRequestAfterAnError) {
  struct Case {
    std::string name;
    std::vector<std::pair<int, std::string>> replies;  // one per request, in order
    std::optional<std::string> result;
    size_t requests;
  };
  // An answer that arrives but cannot be used as structured output, whether the member is missing
  // or the content is not JSON, gives back the dictated text after one request. An HTTP error
  // leads to one more request without the schema, and if that fails too the result is nullopt.
  const std::vector<Case> cases = {
      {"structured", {{200, chat_reply(R"({"transcription":"Clean\u200B text"})")}}, "Clean text", 1},
      {"missing member", {{200, chat_reply(R"({"text":"other"})")}}, "user text", 1},
      {"not JSON", {{200, chat_reply("plain words")}}, "user text", 1},
      {"no content", {{200, R"({"choices":[]})"}}, std::nullopt, 1},
      {"error then legacy", {{500, "down"}, {200, chat_reply("Legacy")}}, "Legacy", 2},
      {"error then legacy error", {{500, "down"}, {502, "still"}}, std::nullopt, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The server keeps the handler beyond this turn of the loop, so the handler shares ownership
    // of the replies and the counter instead of referring to locals. The counter is atomic because
    // requests may be served on another thread.
    auto replies = std::make_shared<std::vector<std::pair<int, std::string>>>(c.replies);
    auto next = std::make_shared<std::atomic<size_t>>(0);
    server_.set_handler([replies, next](const test_support::HttpRequestSeen&, test_support::HttpConnection& conn) {
      // std::min keeps the index in range: with two replies a third request reads index 1 again,
      // so a surplus request shows up in the count below and not as a bad read.
      const auto& [status, body] = (*replies)[std::min(next->fetch_add(1), replies->size() - 1)];
      test_support::respond(conn, status, {}, body);
    });
    // The server still holds the requests of earlier cases, so this case's number is a difference
    // and its first request sits at index before.
    const size_t before = server_.requests().size();
    // The dictation carries a zero-width non-joiner. The expected "user text" shows that the
    // fallback to the dictation is cleaned just as the model's answers are.
    EXPECT_EQ(post_process_transcription(settings_for("openai", true), "user\u200C text", {}, {}, env()), c.result);
    auto seen = server_.requests();
    // Has to be an ASSERT, since seen[before] would be out of range if nothing had been sent.
    ASSERT_EQ(seen.size() - before, c.requests);
    Json first = Json::parse(seen[before].body);
    EXPECT_EQ(first["response_format"]["json_schema"]["schema"], Json(transcription_output_schema()));
    // The second request repeats the model and messages and differs by leaving out the schema.
    if (c.requests == 2) {
      Json legacy = Json::parse(seen.back().body);
      EXPECT_FALSE(legacy.contains("response_format"));
      EXPECT_EQ(legacy["model"], first["model"]);
      EXPECT_EQ(legacy["messages"], first["messages"]);
    }
  }
  EXPECT_TRUE(logged("Structured output response missing 'transcription' field; using original transcription"));
}

TEST_F(PostProcessingTest, StandardPromptBuildsItsSystemPromptAndEmailFallback) {
  auto s = settings_for("openai");
  EXPECT_EQ(post_process_transcription(s, "t", context::AppContextCategory::notes, std::string("French"), env()),
            std::optional<std::string>("done"));
  // The order of the sections matters: fidelity rules, then the language instruction, then the app
  // hint. The dereferences rely on both helpers having a text for these arguments.
  const std::vector<std::string> sections = {std::string(fidelity_block()), *language_drift_instruction("French"),
                                             std::string(*app_context_hint(context::AppContextCategory::notes))};
  EXPECT_EQ(last_body()["messages"][0]["content"], build_post_process_system_prompt("Fix:", sections, "m"));
  EXPECT_EQ(server_.requests().back().header("Authorization"), std::optional<std::string>("Bearer " + std::string(kKey)));

  sign_in();
  auto cloud = settings_for("quillora-cloud");
  // With no prompt selected, the cloud provider and the email category together still produce a
  // request, built from the email fallback prompt.
  cloud.post_process_selected_prompt_id.reset();
  EXPECT_EQ(post_process_transcription(cloud, "t", context::AppContextCategory::email, {}, env()),
            std::optional<std::string>("done"));
  // The fallback brings its own model: the settings name "m", yet the request and the system
  // prompt both go by this one.
  EXPECT_EQ(last_body()["model"], "qwen/qwen3-32b");
  EXPECT_EQ(last_body()["messages"][0]["content"],
            build_post_process_system_prompt(
                strip_output_placeholder(email_fallback_prompt()),
                {std::string(fidelity_block()), std::string(*app_context_hint(context::AppContextCategory::email))},
                "qwen/qwen3-32b"));
  EXPECT_TRUE(logged(fmt::format("[post-process] Quillora Cloud auth token found in keyring (len={})", kToken.size())));
}

TEST_F(PostProcessingTest, VoiceToCodeTakesTheSignInTokenForTheCloud) {
  sign_in();
  auto s = settings_for("quillora-cloud");
  // The padding must be trimmed before the id is sent, so the request names "coder".
  s.voice_to_code_model = "  coder  ";
  // Ends in a zero-width joiner, which must be stripped from code as it is from prose.
  server_.set_handler(reply_with(200, chat_reply("const x = 1;\u200D")));
  EXPECT_EQ(run_voice_to_code(s, "constant x equals one", env()), std::optional<std::string>("const x = 1;"));
  auto request = server_.requests().back();
  EXPECT_EQ(request.header("Authorization"), std::optional<std::string>("Bearer " + std::string(kToken)));
  EXPECT_EQ(last_body()["model"], "coder");
  EXPECT_EQ(last_body()["messages"][0]["content"], std::string(voice_to_code_prompt()));

  // A blank Voice-to-Code model falls back to the provider's; none at all sends nothing.
  s.voice_to_code_model = " ";
  run_voice_to_code(s, "t", env());
  EXPECT_EQ(last_body()["model"], "m");
  s.post_process_models.clear();
  // Taken before the two calls that have no model or no provider, so the comparison after them
  // proves that neither added a request.
  const size_t sent = server_.requests().size();
  EXPECT_EQ(run_voice_to_code(s, "t", env()), std::nullopt);
  EXPECT_TRUE(logged("Voice-to-Code skipped: no model configured for provider 'quillora-cloud'"));
  s.post_process_provider_id = "gone";
  EXPECT_EQ(run_voice_to_code(s, "t", env()), std::nullopt);
  EXPECT_EQ(server_.requests().size(), sent);

  // A failed request comes back as nullopt; using the raw transcription, as the log line puts it,
  // is left to the caller.
  server_.set_handler(reply_with(500, "down"));
  EXPECT_EQ(run_voice_to_code(settings_for("openai"), "t", env()), std::nullopt);
  EXPECT_TRUE(logged("Voice-to-Code failed (API request failed with status 500 Internal Server Error: down), using "
                     "raw transcription"));
}

}  // namespace
}  // namespace quillora::llm
