/*
 * Checks how lists of models are read, fetched and defaulted. Two parsers turn reply JSON into
 * ids, and fetch_provider_models makes the request, uses the shape that fits the provider id and
 * reports failure as text. The parsers are tested on literal JSON, while fetching runs against a
 * local server with a chosen status and body. The last test compares the built-in cloud list and
 * the cloud provider's base address with fixed values.
 */
#include "llm/provider_models.h"

#include <gtest/gtest.h>

#include "config/app_config.h"
#include "core/http_client.h"
#include "llm_test_support.h"
#include "settings/builtin_entries.h"
#include "test_support/account_service.h"

namespace quillora::llm {
namespace {

using test_support::LocalHttpServer;
using testing::config_for;
using testing::provider;
using testing::reply_with;
using Ids = std::vector<std::string>;

TEST(ProviderModels, ReadsIdsFromEveryOpenAiStyleShape) {
  // An entry gives its string id or, failing that, its string name: {"id":7,"name":"c"} yields "c"
  // and {"id":5} yields nothing. Bare strings count both inside "data" and in a top-level array.
  // Duplicates and the order of the reply are kept. Other shapes give an empty list, not an error.
  const std::vector<std::pair<std::string, Ids>> cases = {
      {R"({"data":[{"id":"a"},{"name":"b"},{"id":5}]})", {"a", "b"}},
      {R"({"data":[{"id":7,"name":"c"}]})", {"c"}},
      {R"(["x","y",3])", {"x", "y"}},
      {R"({"data":[{"id":"d"},{"id":"d"},"e",null]})", {"d", "d"}},
      {R"({"models":[{"id":"a"}]})", {}},
      {R"({"data":{"id":"a"}})", {}},
      {"5", {}},
      {R"("text")", {}},
      {"null", {}},
  };
  for (const auto& [reply, ids] : cases) EXPECT_EQ(model_ids_from_openai_reply(Json::parse(reply)), ids) << reply;
}

TEST(ProviderModels, KeepsOnlyGeminiNamesWithoutTheirPrefix) {
  // A name loses its "models/" prefix if it has one and is kept if it is a lowercase gemini name,
  // so "Gemini-X" and the embedding model are dropped. An entry with an id but no name is not read
  // in this shape.
  const std::vector<std::pair<std::string, Ids>> cases = {
      {R"({"models":[{"name":"models/gemini-2.0-flash"},{"name":"models/text-embedding-004"},)"
       R"({"name":"models/Gemini-X"}]})",
       {"gemini-2.0-flash"}},
      {R"({"models":[{"name":"gemini-pro"},{"name":"models/"},{"id":"gemini-id"},{"name":1}]})", {"gemini-pro"}},
      {R"({"models":{"name":"gemini"}})", {}},
      {R"(["gemini"])", {}},
  };
  for (const auto& [reply, ids] : cases) EXPECT_EQ(model_ids_from_gemini_reply(Json::parse(reply)), ids) << reply;
}

TEST(ProviderModels, FetchesOverHttpWithTheClientHeadersAndErrorTexts) {
  LocalHttpServer server(reply_with(200, R"({"data":[{"id":"m1"},{"id":"m2"}]})"));
  // The base address ends in a slash; the request must still go to "/v1/models" with a single one.
  auto ids = fetch_provider_models(provider("quillora-cloud", server.origin() + "/v1/"), "tok");
  ASSERT_TRUE(ids.has_value()) << ids.error();
  EXPECT_EQ(*ids, (Ids{"m1", "m2"}));
  auto seen = server.requests().back();
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.target, "/v1/models");
  EXPECT_EQ(seen.header("Authorization"), std::optional<std::string>("Bearer tok"));
  EXPECT_EQ(seen.header("X-Title"), std::optional<std::string>("Quillora"));

  struct Case {
    std::string id;
    int status;
    std::string body;
    std::string error;  // a prefix when it ends with "*"
  };
  // The status and body are both part of the error text, so an empty body leaves the Gemini
  // message ending in a colon and a space. Parse errors are compared by prefix because the rest is
  // the JSON parser's wording.
  const std::vector<Case> cases = {
      {"openai", 404, "none here", "Model list request failed (404 Not Found): none here"},
      {"openai", 200, "{", "Failed to parse response: *"},
      {"gemini", 400, "", "Gemini model list request failed (400 Bad Request): "},
      {"gemini", 200, "[", "Failed to parse Gemini response: *"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " " + c.body);
    server.set_handler(reply_with(c.status, c.body));
    auto result = fetch_provider_models(provider(c.id, server.origin()), "k", config_for(server));
    ASSERT_FALSE(result.has_value());
    if (c.error.back() == '*') {
      EXPECT_TRUE(result.error().starts_with(c.error.substr(0, c.error.size() - 1))) << result.error();
    } else {
      EXPECT_EQ(result.error(), c.error);
    }
  }
  // The last case was a Gemini one, so the newest request shows that provider's path and key
  // header.
  EXPECT_EQ(server.requests().back().target, "/v1beta/models");
  EXPECT_EQ(server.requests().back().header("x-goog-api-key"), std::optional<std::string>("k"));

  // A line break cannot be part of a header value, so the key is refused with its own message.
  auto bad_key = fetch_provider_models(provider("openai", server.origin()), "k\n");
  ASSERT_FALSE(bad_key.has_value());
  EXPECT_EQ(bad_key.error(), "Invalid authorization header value: failed to parse header value");
  // The inner server is destroyed at the end of the block, which leaves an address where nothing
  // listens. Its null handler does not matter, as no request reaches it.
  std::string closed;
  {
    LocalHttpServer gone(nullptr);
    closed = gone.origin();
  }
  auto refused = fetch_provider_models(provider("openai", closed), "");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("Failed to fetch models: ")) << refused.error();
}

TEST(ProviderModels, AnEndlessListOfEitherShapeEndsAtTheListCap) {
  // The body opens a model list and does not finish it, with 400 << 20 = 419,430,400 bytes as the
  // amount given. Since no end of the JSON arrives, the client has to give up by the number of
  // bytes read.
  LocalHttpServer server([](const test_support::HttpRequestSeen&, test_support::HttpConnection& c) {
    c.send_head(200, {});
    c.send_until_closed(R"({"data":[{"id":")" + std::string(64 * 1024, 'm'), 400ull << 20);
  });
  for (const std::string id : {"openai", "gemini"}) {
    auto result = fetch_provider_models(provider(id, server.origin()), "k", config_for(server));
    ASSERT_FALSE(result.has_value()) << id;
    // Naming the limit in the error proves that the cap ended the transfer, and not a parse
    // failure or a timeout.
    EXPECT_NE(result.error().find(std::to_string(http::kMaxListBytes)), std::string::npos) << result.error();
  }
}

TEST(ProviderModels, CloudFallbackListAndTheOneApiHost) {
  EXPECT_EQ(cloud_fallback_models(), (Ids{"llama-3.3-70b-versatile", "llama-3.1-8b-instant", "openai/gpt-oss-20b",
                                          "openai/gpt-oss-120b", "qwen/qwen3-32b"}));
  // The pages' connection policy and the cloud provider's base come from one setting.
  auto providers = settings::default_post_process_providers();
  // An ASSERT, because the checks after it index the first entry.
  ASSERT_EQ(providers.size(), 1u);
  EXPECT_EQ(providers[0].id, "quillora-cloud");
  EXPECT_EQ(providers[0].base_url, settings::cloud_api_base_url() + "/llm/v1");
  EXPECT_EQ(providers[0].base_url, "https://api.quillora.com/llm/v1");
  // Without an account service the cloud provider has no address at all.
  test_support::ScopedAccountService none("");
  // The override lasts until it leaves scope, so it comes after the checks that need the ordinary
  // address. The provider stays in the list, with an empty base.
  EXPECT_EQ(settings::default_post_process_providers()[0].base_url, "");
}

}  // namespace
}  // namespace quillora::llm
