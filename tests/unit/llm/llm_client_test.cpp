/*
 * Drives the chat client against a local HTTP server and checks both directions: the exact request
 * each provider gets, and how each reply, status, broken body or transport failure comes back as
 * text, no text, or an error. Tables of cases run through one loop per test, with a handler set up
 * for the reply and the server's request log read afterwards. Every call goes through
 * send_chat_completion except the small tests of read_chat_reply, strip_think_blocks and
 * status_text. Gemini requests take their host from the client config and the others from the
 * provider's base URL, so Gemini tests pass config_for(server).
 */
#include "llm/llm_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "core/http_client.h"
#include "core/utf8.h"
#include "llm/gemini_client.h"
#include "llm_test_support.h"

namespace quillora::llm {
namespace {

using test_support::HeaderPairs;
using test_support::HttpConnection;
using test_support::HttpRequestSeen;
using test_support::LocalHttpServer;
using testing::chat_reply;
using testing::config_for;
using testing::provider;
using testing::reply_with;

// The headers the client chooses, in the order they went out (libcurl adds Host and
// Accept of its own).
HeaderPairs our_headers(const HttpRequestSeen& request) {
  // Names are matched with exact case. A header sent as "content-type" would be dropped here and
  // show up as missing in the comparison.
  static const std::set<std::string> kOurs = {"Content-Type", "Referer", "User-Agent", "X-Title",
                                              "x-api-key", "anthropic-version", "Authorization", "x-goog-api-key"};
  HeaderPairs out;
  for (const auto& header : request.headers) {
    // Order and repeats are kept, so a header sent twice or in another place makes the golden
    // comparison fail.
    if (kOurs.count(header.first)) out.push_back(header);
  }
  return out;
}

// Expected on every request of the chat completions shape, before any key header. Gemini requests
// carry only the content type and their key, so their test does not use this list.
HeaderPairs common_headers() {
  return {{"Content-Type", "application/json"},
          {"Referer", "https://quillora.com"},
          {"User-Agent", "Quillora/1.0 (+https://quillora.com)"},
          {"X-Title", "Quillora"}};
}

// The base is a copy, so the caller's list stays as it was. The extra pairs go last because the
// comparison is by order: key headers are expected after the common ones.
HeaderPairs with(HeaderPairs base, const HeaderPairs& more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

// One request and the exact bytes it must produce. A system_prompt of nullopt means no system
// message at all, while an empty string still sends one with empty content. An empty key means
// that no key header may appear.
struct GoldenCase {
  std::string name;
  std::string provider_id;
  std::string model;
  std::optional<std::string> system_prompt;
  bool schema;
  std::string key;
  std::string body;
  HeaderPairs headers;
};

// Bodies are compared as text, not as parsed JSON, so member order, number format (0.0, not 0) and
// absent members all count. The model names probe the edges of the per-model rules:
// "qwen/qwen3-32b" gets reasoning_format, while "Qwen/Qwen3" and the bare "qwen" do not. Likewise
// "openai/gpt-oss-120b" gets include_reasoning and the bare "openai/gpt-oss" does not.
TEST(ChatCompletion, SendsTheBodyAndHeadersOfEachProviderAndModelRule) {
  const std::vector<GoldenCase> cases = {
      {"ollama with the qwen rule", "ollama", "qwen/qwen3-32b", "S", false, "",
       R"({"model":"qwen/qwen3-32b","messages":[{"role":"system","content":"S"},{"role":"user","content":"U"}],)"
       R"("keep_alive":300,"max_tokens":500,"temperature":0.0,"reasoning_format":"hidden","stop":["<|im_end|>"]})",
       common_headers()},
      {"own endpoint with the gpt-oss rule", "my-endpoint", "openai/gpt-oss-120b", std::nullopt, false, "k1",
       R"({"model":"openai/gpt-oss-120b","messages":[{"role":"user","content":"U"}],"max_tokens":500,)"
       R"("temperature":0.0,"include_reasoning":false})",
       with(common_headers(), {{"Authorization", "Bearer k1"}})},
      {"local server, 14-byte gpt-oss, empty system prompt", "quillora-llm", "openai/gpt-oss", "", false, "",
       R"({"model":"openai/gpt-oss","messages":[{"role":"system","content":""},{"role":"user","content":"U"}],)"
       R"("keep_alive":300,"max_tokens":500,"temperature":0.0,"stop":["<|im_end|>"]})",
       common_headers()},
      {"cloud with a schema, upper-case Qwen", "quillora-cloud", "Qwen/Qwen3", "S", true, "tok",
       R"({"model":"Qwen/Qwen3","messages":[{"role":"system","content":"S"},{"role":"user","content":"U"}],)"
       R"("response_format":{"type":"json_schema","json_schema":{"name":"transcription_output","strict":true,)"
       R"("schema":{"type":"object","properties":{"b":1,"a":2}}}},"max_tokens":500,"temperature":0.0})",
       with(common_headers(), {{"Authorization", "Bearer tok"}})},
      {"anthropic with a key, 4-byte qwen", "anthropic", "qwen", std::nullopt, false, "ak",
       R"({"model":"qwen","messages":[{"role":"user","content":"U"}],"max_tokens":500,"temperature":0.0})",
       with(common_headers(), {{"x-api-key", "ak"}, {"anthropic-version", "2023-06-01"}})},
      {"anthropic without a key", "anthropic", "m", std::nullopt, false, "",
       R"({"model":"m","messages":[{"role":"user","content":"U"}],"max_tokens":500,"temperature":0.0})",
       common_headers()},
      {"a key with bytes above 0x7F", "my-endpoint", "m", std::nullopt, false, "k\xC3\xA9y",
       R"({"model":"m","messages":[{"role":"user","content":"U"}],"max_tokens":500,"temperature":0.0})",
       with(common_headers(), {{"Authorization", "Bearer k\xC3\xA9y"}})},
  };
  // One server serves all the cases, so its request log grows by one per case.
  LocalHttpServer server(reply_with(200, chat_reply("ok")));
  OrderedJson schema = OrderedJson::object();
  schema["type"] = "object";
  // "b" comes before "a" on purpose: the expected body has them in that order, so a client that
  // sorted the schema's members would fail.
  schema["properties"] = OrderedJson{{"b", 1}, {"a", 2}};
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    // The three trailing slashes must be trimmed: "/v1///" has to end up as the target
    // "/v1/chat/completions".
    auto result = send_chat_completion(provider(c.provider_id, server.origin() + "/v1///"), c.key, c.model, "U",
                                       c.system_prompt, c.schema ? std::optional(schema) : std::nullopt);
    ASSERT_TRUE(result.has_value()) << result.error().text;
    EXPECT_EQ(*result, std::optional<std::string>("ok"));
    auto seen = server.requests();
    // After case i the log must hold i + 1 requests, which also shows that no call was sent twice.
    // It guards the back() calls below, which need a request to exist.
    ASSERT_EQ(seen.size(), i + 1);
    EXPECT_EQ(seen.back().method, "POST");
    EXPECT_EQ(seen.back().target, "/v1/chat/completions");
    EXPECT_EQ(seen.back().body, c.body);
    EXPECT_EQ(our_headers(seen.back()), c.headers);
  }
}

// A key with a line end, a NUL or a DEL must give an error without any request going out. The
// wording depends on the provider: an authorization header, an API key header, or the Gemini form
// with its own prefix.
TEST(ChatCompletion, RefusesKeysThatAreNotHeaderValuesBeforeSending) {
  struct Case {
    std::string provider_id;
    std::string key;
    std::string error;
  };
  // The key with a NUL is built with its length of 3, since a plain literal would end at the NUL
  // and leave just "a", a valid key.
  const std::vector<Case> cases = {
      {"quillora-cloud", "token\n", "Invalid authorization header value: failed to parse header value"},
      {"anthropic", "key\n", "Invalid API key header value: failed to parse header value"},
      {"openai", std::string("a\0b", 3), "Invalid authorization header value: failed to parse header value"},
      {"openai", "del\x7F", "Invalid authorization header value: failed to parse header value"},
      {"gemini", "key\r", "Gemini API error: Invalid API key: failed to parse header value"},
  };
  LocalHttpServer server(reply_with(200, chat_reply("ok")));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider_id);
    // Base URL and Gemini host both point at this server, so a request of either shape would land
    // in the log that is checked to be empty after the loop.
    auto result = send_chat_completion(provider(c.provider_id, server.origin()), c.key, "gemini-x", "U", std::nullopt,
                                       std::nullopt, config_for(server));
    ASSERT_FALSE(result.has_value());
    // The whole error is compared, so the status must be absent as well: no reply was ever
    // received.
    EXPECT_EQ(result.error(), (ChatError{c.error, std::nullopt}));
  }
  EXPECT_TRUE(server.requests().empty());
  // The accepted side of the rule: a tab, a space, "~" (0x7E, just below the refused DEL) and
  // bytes from 0x80 to 0xFF.
  EXPECT_TRUE(is_valid_header_value("tab\there \x80\xFF ~"));
}

// A canned reply and what the caller must get from it. An empty error means that the call
// succeeds, and a reply of nullopt then means success without text. With an error set, reply is
// not looked at.
struct ReplyCase {
  std::string name;
  int status;
  std::string body;
  std::optional<std::string> reply;  // when the call succeeds
  std::string error;                 // exact, or a prefix when it ends with "*"
  std::optional<long> error_status;
};

// Checks one outcome against its case. A failed ASSERT leaves only this helper, so the loop that
// called it still goes on to the next case.
void expect_outcome(const ChatResult& result, const ReplyCase& c) {
  if (c.error.empty()) {
    ASSERT_TRUE(result.has_value()) << result.error().text;
    EXPECT_EQ(*result, c.reply);
    return;
  }
  ASSERT_FALSE(result.has_value());
  // The error is known not to be empty here, which back() needs. "Failed to parse API response: *"
  // loses its star and is compared as a prefix, so the parser's own wording stays open.
  if (c.error.back() == '*') {
    EXPECT_TRUE(result.error().text.starts_with(c.error.substr(0, c.error.size() - 1))) << result.error().text;
  } else {
    EXPECT_EQ(result.error().text, c.error);
  }
  // The status is set for replies refused by their HTTP status, such as 429, and absent for a 200
  // whose body could not be read.
  EXPECT_EQ(result.error().status, c.error_status);
}

// Keeps three outcomes apart: text, success without text, and an error. An empty choices array or
// null content is a success without text, but a missing choices or message member is a parse
// error. A reply holding just "<think>plan</think>" is empty once stripped and trimmed, so it also
// counts as no text.
TEST(ChatCompletion, ReadsRepliesStatusesAndBrokenBodies) {
  const std::vector<ReplyCase> cases = {
      {"content", 200, chat_reply("  Hello \n"), "Hello", "", {}},
      {"no choices", 200, R"({"choices":[]})", std::nullopt, "", {}},
      {"null content", 200, R"({"choices":[{"message":{"content":null}}]})", std::nullopt, "", {}},
      {"absent content", 200, R"({"choices":[{"message":{"role":"assistant"}}]})", std::nullopt, "", {}},
      {"think block only", 200, chat_reply("<think>plan</think>  \n"), std::nullopt, "", {}},
      {"think block then text", 200, chat_reply("<think>plan</think>\n\nBonjour."), "Bonjour.", "", {}},
      {"unclosed think", 200, chat_reply("Texte<think>brouillon"), "Texte", "", {}},
      {"a later choice is ignored", 200, R"({"choices":[{"message":{"content":"first"}},{"message":{}}]})", "first",
       "", {}},
      {"choice without message", 200, R"({"choices":[{}]})", {}, "Failed to parse API response: *", {}},
      {"no choices member", 200, R"({"id":"x"})", {}, "Failed to parse API response: *", {}},
      {"content of the wrong type", 200, R"({"choices":[{"message":{"content":5}}]})", {},
       "Failed to parse API response: *", {}},
      {"not JSON", 200, "<html>", {}, "Failed to parse API response: *", {}},
      {"rate limited", 429, "rate limited", {}, "API request failed with status 429 Too Many Requests: rate limited",
       429},
      {"expired", 401, R"({"error":"expired"})", {},
       R"(API request failed with status 401 Unauthorized: {"error":"expired"})", 401},
      {"unknown status", 599, "odd", {}, "API request failed with status 599 <unknown status code>: odd", 599},
      {"empty error body", 500, "", {}, "API request failed with status 500 Internal Server Error: ", 500},
  };
  // Starts without a handler; the loop sets one before each request, which lets a single server
  // play all the replies.
  LocalHttpServer server(nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.set_handler(reply_with(c.status, c.body));
    expect_outcome(send_chat_completion(provider("openai", server.origin()), "k", "m", "U", "S", std::nullopt), c);
  }
}

// What a refused reply is told: every choice is checked, not only the first.
TEST(ChatReply, RefusedShapesNameWhatIsWrong) {
  // Pins the text after the parse error prefix, which the reply table above leaves open. In the
  // fifth row the first choice is complete and could be used, yet the empty second one still makes
  // the whole reply fail.
  const std::pair<const char*, const char*> cases[] = {
      {"[]", "invalid type: expected a ChatCompletionResponse object"},
      {R"({"id":"x"})", "missing field `choices`"},
      {R"({"choices":{}})", "invalid type: `choices` is not an array"},
      {R"({"choices":[1]})", "invalid type: a choice is not an object"},
      {R"({"choices":[{"message":{"content":"a"}},{}]})", "missing field `message`"},
      {R"({"choices":[{"message":"hi"}]})", "invalid type: `message` is not an object"},
      {R"({"choices":[{"message":{"content":"a"}},{"message":{"content":[]}}]})",
       "invalid type: `content` is not a string"},
  };
  for (const auto& [body, message] : cases) {
    const auto read = read_chat_reply(body);
    ASSERT_FALSE(read) << body;
    EXPECT_EQ(read.error(), message) << body;
  }
}

// The provider's base URL is a host that does not resolve, so a success proves that the request
// went to the config's Gemini host.
TEST(ChatCompletion, GeminiSendsItsOwnRequestAndReadsItsShapes) {
  LocalHttpServer server(reply_with(200, R"({"candidates":[{"content":{"parts":[{"text":"  Hello \n"}]}}]})"));
  OrderedJson schema{{"type", "object"}};
  auto result = send_chat_completion(provider("gemini", "http://unused.invalid"), "gk", "gemini-2.0-flash", "U",
                                     std::nullopt, schema, config_for(server));
  ASSERT_TRUE(result.has_value()) << result.error().text;
  EXPECT_EQ(*result, std::optional<std::string>("Hello"));
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/v1beta/models/gemini-2.0-flash:generateContent");
  // The schema passed in leaves no trace in the body, and a missing system prompt is sent as an
  // empty systemInstruction text. The chat shape would leave the system message out instead.
  EXPECT_EQ(seen[0].body, R"({"contents":[{"parts":[{"text":"U"}]}],"systemInstruction":{"parts":[{"text":""}]}})");
  EXPECT_EQ(our_headers(seen[0]), (HeaderPairs{{"Content-Type", "application/json"}, {"x-goog-api-key", "gk"}}));

  // The model stays one path segment.
  send_chat_completion(provider("gemini", ""), "", "../a/b?c#d", "U", "S", std::nullopt, config_for(server));
  // The characters that would end or split the segment are escaped: "/" as %2F, "?" as %3F and "#"
  // as %23. The dots stay, harmless without a real slash after them.
  EXPECT_EQ(server.requests().back().target, "/v1beta/models/..%2Fa%2Fb%3Fc%23d:generateContent");
  // An empty key still sends the header, with an empty value, where the chat shape sends no key
  // header at all.
  EXPECT_EQ(server.requests().back().header("x-goog-api-key"), std::optional<std::string>(""));

  const std::string missing =
      "Gemini API error: Gemini text generation response missing text content (empty candidates or parts)";
  // Differs from the chat shape in two ways: think blocks are kept, and an empty list is an error,
  // not a success without text. Blank text still counts as no text. A refused status carries both
  // prefixes, the one common to Gemini errors and the one with the code.
  const std::vector<ReplyCase> cases = {
      {"think block kept", 200, R"({"candidates":[{"content":{"parts":[{"text":"<think>a</think>b"}]}}]})",
       "<think>a</think>b", "", {}},
      {"blank text", 200, R"({"candidates":[{"content":{"parts":[{"text":" \n"}]}}]})", std::nullopt, "", {}},
      {"empty candidates", 200, R"({"candidates":[]})", {}, missing, {}},
      {"no candidates", 200, R"({})", {}, missing, {}},
      {"empty parts", 200, R"({"candidates":[{"content":{"parts":[]}}]})", {}, missing, {}},
      {"part without text", 200, R"({"candidates":[{"content":{"parts":[{}]}}]})", {}, missing, {}},
      {"not JSON", 200, "nope", {}, "Gemini API error: Failed to parse Gemini response: *", {}},
      {"wrong type", 200, R"({"candidates":5})", {}, "Gemini API error: Failed to parse Gemini response: *", {}},
      {"forbidden", 403, "denied", {}, "Gemini API error: Gemini API error (403 Forbidden): denied", 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.set_handler(reply_with(c.status, c.body));
    expect_outcome(send_chat_completion(provider("gemini", ""), "gk", "gemini-x", "U", "S", std::nullopt,
                                        config_for(server)),
                   c);
  }
}

// Failures without a complete reply must come back as request errors with a prefix that depends on
// the provider's shape.
TEST(ChatCompletion, TransportFailuresAreRequestErrors) {
  // Refused: a port that was just closed.
  std::string closed_origin;
  {
    // The inner scope ends the server's life before the request is made, so just the address
    // remains and the connection is refused.
    LocalHttpServer gone(nullptr);
    closed_origin = gone.origin();
  }
  auto refused = send_chat_completion(provider("openai", closed_origin), "k", "m", "U", std::nullopt, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().text.starts_with("HTTP request failed: ")) << refused.error().text;
  EXPECT_EQ(refused.error().status, std::nullopt);

  // A server that answers the head and then stalls meets the total limit.
  LocalHttpServer stalling([](const HttpRequestSeen&, HttpConnection& c) {
    // The head promises 100 bytes and none follow, so the client has to keep waiting until its own
    // limit ends the call.
    c.send_head(200, {{"Content-Length", "100"}});
    // Holds the connection open far longer than the client's 300 ms; closing it early would test a
    // cut reply instead of the time limit.
    c.wait_for_close(std::chrono::seconds(20));
  });
  ChatClientConfig short_limit;
  // Both limits are lowered because the loop below runs both shapes, each with its own setting.
  short_limit.chat_timeout = std::chrono::milliseconds(300);
  short_limit.gemini_timeout = std::chrono::milliseconds(300);
  short_limit.gemini_api_base = stalling.origin();
  // The loop variable is a std::string, so the comparison with "gemini" below compares text and
  // not pointers.
  for (const std::string id : {"openai", "gemini"}) {
    SCOPED_TRACE(id);
    auto stalled = send_chat_completion(provider(id, stalling.origin()), "k", "m", "U", std::nullopt, std::nullopt,
                                        short_limit);
    ASSERT_FALSE(stalled.has_value());
    const std::string prefix =
        id == "gemini" ? "Gemini API error: Gemini text generation request failed: " : "HTTP request failed: ";
    EXPECT_TRUE(stalled.error().text.starts_with(prefix)) << stalled.error().text;
  }
}

// A reply that never ends or runs to 50 MB is refused at the cap for both shapes, and an
// error reply is quoted at most 2 KiB deep, as UTF-8, whatever its bytes.
TEST(ChatCompletion, EndlessHugeAndHostileRepliesStayBounded) {
  constexpr uint64_t k50MB = 50ull << 20;
  enum class Reply { Endless, Huge, HugeStated, BadBytes };
  // Atomic because the handler runs while this thread is blocked in the client call, so it reads
  // the value from another thread.
  std::atomic<Reply> reply{Reply::Endless};
  LocalHttpServer server([&](const HttpRequestSeen&, HttpConnection& c) {
    switch (reply.load()) {
      case Reply::Endless:
        // No length is announced, so the size only shows while reading. The JSON string is never
        // closed either, so waiting for a complete document would not end the read.
        c.send_head(200, {{"Content-Type", "application/json"}});
        c.send_until_closed(R"({"choices":[{"message":{"content":")" + std::string(4096, 'a'), k50MB * 4);
        break;
      case Reply::Huge:
        // An error status without a length: the cap has to hold for bodies that are only read to
        // be quoted.
        c.send_head(500, {});
        c.send_until_closed(std::string(1 << 20, 'e'), k50MB);
        break;
      case Reply::HugeStated:
        // Here the length is stated truthfully up front (50 shifted by 20 bits is 52428800), and
        // the outcome must be the same as for a body of unknown size.
        c.send_head(200, {{"Content-Length", std::to_string(k50MB)}});
        c.send_until_closed(std::string(1 << 20, 'x'), k50MB);
        break;
      case Reply::BadBytes: {
        // Each round adds 7 bytes: a valid two-byte "é", two bytes that cannot stand alone, "<",
        // and the first two bytes of a three-byte character. 1429 rounds give 10003 bytes, well
        // past the quoting limit, so the cut falls inside this mixture.
        std::string body;
        while (body.size() < 10'000) body += "\xC3\xA9\xFF\x80<\xE2\x82";
        test_support::respond(c, 500, {}, body);
        break;
      }
    }
  });
  for (const std::string id : {"openai", "gemini"}) {
    for (Reply r : {Reply::Endless, Reply::Huge, Reply::HugeStated, Reply::BadBytes}) {
      SCOPED_TRACE(id + " reply " + std::to_string(static_cast<int>(r)));
      reply = r;
      auto result = send_chat_completion(provider(id, server.origin()), "k", "m", "U", std::nullopt, std::nullopt,
                                         config_for(server));
      ASSERT_FALSE(result.has_value());
      const std::string& text = result.error().text;
      // Holds for every kind of reply, since the error text may quote bytes the server chose.
      EXPECT_TRUE(is_valid_utf8(text));
      if (r == Reply::BadBytes) {
        EXPECT_EQ(result.error().status, 500);
        // 2048 bytes for the quoted body, plus 200 for the words and the status in front of it.
        EXPECT_LE(text.size(), 2048u + 200u);
        // "é" followed by U+FFFD: the valid character survives and the 0xFF after it is replaced.
        EXPECT_NE(text.find("\xC3\xA9\xEF\xBF\xBD"), std::string::npos) << text;
        // The last character is an ellipsis, the sign that the quote was cut.
        EXPECT_TRUE(text.ends_with("\xE2\x80\xA6")) << text;
      } else {
        // The error names the cap itself. This includes the oversized 500 reply, and the short
        // text allowed below shows that none of the flood is quoted.
        EXPECT_NE(text.find(std::to_string(http::kMaxReplyBytes)), std::string::npos) << text;
        EXPECT_LE(text.size(), 400u);
      }
    }
  }
}

// Two servers on different ports are different origins. With a key the redirect is refused and the
// target sees nothing; without one it is followed.
TEST(ChatCompletion, AKeyNeverFollowsARedirectToAnotherOrigin) {
  LocalHttpServer target(reply_with(200, chat_reply("from target")));
  // Captures the target by reference, which is why the target is declared first and so destroyed
  // last. Status 307 requires the method and body to be repeated, hence the check for POST at the
  // end.
  LocalHttpServer origin([&](const HttpRequestSeen&, HttpConnection& c) {
    test_support::respond(c, 307, {{"Location", target.origin() + "/v1/chat/completions"}}, "");
  });
  auto with_key = send_chat_completion(provider("openai", origin.origin() + "/v1"), "secret", "m", "U", std::nullopt,
                                       std::nullopt);
  ASSERT_FALSE(with_key.has_value());
  EXPECT_TRUE(with_key.error().text.starts_with("HTTP request failed: Refused a redirect")) << with_key.error().text;
  EXPECT_TRUE(target.requests().empty());

  auto without_key =
      send_chat_completion(provider("openai", origin.origin() + "/v1"), "", "m", "U", std::nullopt, std::nullopt);
  ASSERT_TRUE(without_key.has_value()) << without_key.error().text;
  EXPECT_EQ(*without_key, std::optional<std::string>("from target"));
  // Exactly one request in total: the keyless one. The earlier call with a key added nothing.
  ASSERT_EQ(target.requests().size(), 1u);
  EXPECT_EQ(target.requests()[0].method, "POST");
}

TEST(StripThinkBlocks, RemovesBlocksAndCutsAnUnclosedOne) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<think>x</think>\n\nBonjour.", "Bonjour."},
      {"A <think>1</think>B<think>2</think> C", "A B C"},
      {"Answer <think>", "Answer"},
      {"<think>only</think>", ""},
      {"\u3000 plain \u00A0", "plain"},
      {"<THINK>kept</THINK>", "<THINK>kept</THINK>"},
      {"a</think>b<think>c", "a</think>b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_think_blocks(in), out) << in;
}

// This text is part of the error messages checked above, so a change here alters them too. A code
// without a known name still yields a text.
TEST(StatusText, NamesKnownCodesAndMarksUnknownOnes) {
  EXPECT_EQ(status_text(401), "401 Unauthorized");
  EXPECT_EQ(status_text(429), "429 Too Many Requests");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace quillora::llm
