/*
 * Exercises transcribe_with_quillora_cloud against a local HTTP server, checking the bytes that go
 * out and the text or error that comes back. The Cloud fixture holds the samples, settings, token
 * reader and time limit; run() passes them on with a config that points at the fixture's server.
 * That server sends whatever answer() last stored, unless a test replaces its handler. Requests
 * pile up in the server during a test, so tests look at the latest one or compare counts. The last
 * test needs no server and checks the prompt limits directly.
 */
#include "dictation/cloud_transcription.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "core/http_client.h"
#include "core/utf8.h"
#include "test_support/local_http_server.h"
#include "transcription/wav_encoding.h"

namespace quillora::dictation {
namespace {

using test_support::HttpConnection;
using test_support::HttpRequestSeen;
using test_support::LocalHttpServer;

// Derives Content-Length from the body so that the client knows where the reply ends. The headers
// come by value because the list is extended here.
void reply(HttpConnection& conn, int status, const std::string& body, test_support::HeaderPairs headers = {}) {
  headers.emplace_back("Content-Length", std::to_string(body.size()));
  conn.send_head(status, headers);
  conn.send(body);
}

class Cloud : public ::testing::Test {
 protected:
  Result<std::string> run() { return transcribe_with_quillora_cloud(samples, settings, read_token, config()); }
  // Built anew for each call, so a test that changes timeout affects the runs that follow.
  CloudTranscriptionConfig config() {
    CloudTranscriptionConfig c;
    c.api_host = server.origin();
    c.timeout = timeout;
    return c;
  }
  // The server's next answer. Its thread reads it under the lock: the test's change of
  // it and the reading for the previous request are ordered only through the socket,
  // which is no ordering between threads.
  struct Answer {
    int status = 200;
    // The spaces around the text let a test see that the client trims the transcript.
    std::string body = R"({"text":"  Bonjour tout le monde  "})";
    test_support::HeaderPairs headers;
  };
  void answer(Answer next) {
    std::lock_guard lock(answer_mutex);
    answer_ = std::move(next);
  }
  std::mutex answer_mutex;
  Answer answer_;
  std::vector<float> samples = std::vector<float>(8000, 0.25f);
  settings::AppSettings settings;
  TokenReader read_token = [] { return Result<std::optional<std::string>>(std::optional<std::string>("tok-123")); };
  std::chrono::milliseconds timeout{10'000};
  // Last: it stops (and its thread with it) before the members its replies read are gone.
  LocalHttpServer server{[this](const HttpRequestSeen&, HttpConnection& conn) {
    // Copied out under the lock and sent after it, so a slow send does not hold up answer().
    Answer now;
    {
      std::lock_guard lock(answer_mutex);
      now = answer_;
    }
    reply(conn, now.status, now.body, now.headers);
  }};
};

// "auto" and a blank language send no language part, and without custom words there is no prompt
// part. The third row shows the trimming: " fr " goes out as "fr", and the blank word between the
// two terms is dropped.
TEST_F(Cloud, SendsOneFormWithItsPartsInOrderAndTheBearerToken) {
  struct Case {
    const char* language;
    std::vector<std::string> custom_words;
    std::optional<std::string> language_part;
    std::optional<std::string> prompt_part;
  };
  const Case cases[] = {
      {"auto", {}, std::nullopt, std::nullopt},
      {"  ", {}, std::nullopt, std::nullopt},
      {" fr ", {"Quillora", "  ", "Kubernetes"}, "fr",
       "Preserve recruiter names, company names, job titles, product names, and these custom terms exactly when "
       "spoken: Quillora, Kubernetes"},
  };
  const auto wav = transcription::encode_wav_pcm16(samples);
  ASSERT_TRUE(wav);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    settings.selected_language = c.language;
    settings.custom_words = c.custom_words;
    // This base URL has the same origin as the service, so its path is used: "/v1//" loses its
    // trailing slashes and the request goes to "/v1/audio/transcriptions".
    settings.post_process_providers = {{"quillora-cloud", "Quillora Cloud", server.origin() + "/v1//", false,
                                        std::nullopt, false}};
    const size_t before = server.requests().size();
    auto text = run();
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, "Bonjour tout le monde");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), before + 1);
    const auto& seen = requests.back();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/v1/audio/transcriptions");
    EXPECT_EQ(seen.header("Authorization"), "Bearer tok-123");
    const auto type = seen.header("Content-Type").value_or("");
    const std::string prefix = "multipart/form-data; boundary=";
    ASSERT_EQ(type.rfind(prefix, 0), 0u) << type;
    // The client picks the boundary, so it is read from the header and put into the expected body.
    const auto boundary = type.substr(prefix.size());
    // Compared byte for byte, so the order of the parts, the CRLF line ends and the blank line
    // before a value all count. fmt inserts the WAV by its length, so zero bytes inside it do no
    // harm.
    std::string expected = fmt::format(
        "--{0}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"quillora-dictation.wav\"\r\n"
        "Content-Type: audio/wav\r\n\r\n{1}\r\n"
        "--{0}\r\nContent-Disposition: form-data; name=\"response_format\"\r\n\r\njson\r\n"
        "--{0}\r\nContent-Disposition: form-data; name=\"temperature\"\r\n\r\n0\r\n",
        boundary, *wav);
    if (c.language_part)
      expected += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\n{}\r\n", boundary,
                              *c.language_part);
    if (c.prompt_part)
      expected += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"prompt\"\r\n\r\n{}\r\n", boundary,
                              *c.prompt_part);
    expected += fmt::format("--{}--\r\n", boundary);
    // Comparing as a bool keeps the WAV data, 8000 samples of 2 bytes, out of a failure message.
    EXPECT_TRUE(seen.body == expected);
  }
}

TEST_F(Cloud, RepliesBecomeTextOrTheirErrorText) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    test_support::HeaderPairs headers;
    std::string expected;  // the text, or the start of the error text
    bool ok;
  };
  // Extra fields are ignored, but a repeated text key, a value that is no string or bytes after
  // the object fail the reply, even where a text could be picked out. A blank text is an error
  // too, not an empty transcript.
  const Case cases[] = {
      {"text", 200, R"({"text":"hello","extra":[1,{"a":2}]})", {}, "hello", true},
      {"non-ASCII timing header", 200, R"({"text":"hello"})", {{"x-quillora-asr-total-ms", "12\xc3\xa9"}}, "hello",
       true},
      {"blank text", 200, R"({"text":"   "})", {}, "Quillora Cloud returned an empty transcription", false},
      {"4xx with body", 401, "session expired", {}, "Quillora Cloud transcription failed with status 401: session expired",
       false},
      {"not JSON", 200, "<html>", {}, "Failed to parse Quillora Cloud response: ", false},
      {"missing text", 200, R"({"words":[]})", {}, "Failed to parse Quillora Cloud response: ", false},
      {"repeated text", 200, R"({"text":"a","text":"b"})", {}, "Failed to parse Quillora Cloud response: ", false},
      {"text not a string", 200, R"({"text":5})", {}, "Failed to parse Quillora Cloud response: ", false},
      {"trailing bytes", 200, R"({"text":"a"} x)", {}, "Failed to parse Quillora Cloud response: ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer({c.status, c.body, c.headers});
    auto text = run();
    if (c.ok) {
      ASSERT_TRUE(text) << text.error().message;
      EXPECT_EQ(*text, c.expected);
    } else {
      ASSERT_FALSE(text);
      EXPECT_EQ(text.error().message.rfind(c.expected, 0), 0u) << text.error().message;
    }
  }
}

TEST_F(Cloud, AnErrorBodyIsQuotedAsUtf8Text) {
  // The byte 0xff cannot occur in UTF-8, so passing the body through unchanged would make the
  // message invalid. The expected start ends just before that byte and leaves its replacement
  // open.
  answer({502, "bad \xff gateway", {}});
  auto text = run();
  ASSERT_FALSE(text);
  EXPECT_TRUE(is_valid_utf8(text.error().message)) << text.error().message;
  EXPECT_EQ(text.error().message.rfind("Quillora Cloud transcription failed with status 502: bad ", 0), 0u);
}

// The cap has to hold with and without a stated length. 50ull << 20 is 52,428,800 bytes, and the
// first row offers eight times that.
TEST_F(Cloud, EndlessAndHugeRepliesEndAtTheReplyCap) {
  constexpr uint64_t k50MB = 50ull << 20;
  struct Case {
    const char* name;
    test_support::HeaderPairs head;
    uint64_t bytes;
  } cases[] = {
      {"a reply that never ends", {}, 8 * k50MB},
      {"50 MB without a stated length", {}, k50MB},
      {"50 MB stated", {{"Content-Length", std::to_string(k50MB)}}, k50MB},
  };
  for (const auto& c : cases) {
    std::atomic<uint64_t> sent{0};
    LocalHttpServer unkind([&](const HttpRequestSeen&, HttpConnection& conn) {
      conn.send_head(200, c.head);
      // The handler stores the count once sending ends, either because the client closed or
      // because the byte budget ran out. The body opens a JSON string that it does not close.
      sent = conn.send_until_closed(R"({"text":")" + std::string(64 * 1024, 'a'), c.bytes);
    });
    auto to_unkind = config();
    to_unkind.api_host = unkind.origin();
    auto text = transcribe_with_quillora_cloud(samples, settings, read_token, to_unkind);
    ASSERT_FALSE(text) << c.name;
    EXPECT_EQ(text.error().message.rfind("Quillora Cloud transcription request failed: ", 0), 0u) << c.name;
    EXPECT_NE(text.error().message.find(std::to_string(http::kMaxReplyBytes)), std::string::npos)
        << c.name << ": " << text.error().message;
    // Stopping the server first lets its handler finish, so sent holds the final count when it is
    // read. The bound is 26,214,400 bytes, half of the smallest reply offered.
    unkind.stop();
    EXPECT_LT(sent.load(), k50MB / 2) << c.name;  // the client hung up early
  }
}

TEST_F(Cloud, TheTokenGoesOnlyToTheBuiltInService) {
  // Not signed in, or the store cannot be read: nothing is sent.
  read_token = [] { return Result<std::optional<std::string>>(std::optional<std::string>()); };
  // An empty optional means nobody is signed in, while an error means the session could not be
  // read; its text is added to the message. error() is read directly because these runs have to
  // fail.
  EXPECT_EQ(run().error().message, "Quillora Cloud requires sign-in");
  read_token = [] { return Result<std::optional<std::string>>(fail("locked")); };
  EXPECT_EQ(run().error().message, "Failed to read Quillora Cloud session: locked");
  EXPECT_TRUE(server.requests().empty());
  read_token = [] { return Result<std::optional<std::string>>(std::optional<std::string>("tok-123")); };

  // A plain-http service address off this machine is refused.
  auto plain = config();
  plain.api_host = "http://example.invalid";
  EXPECT_FALSE(transcribe_with_quillora_cloud(samples, settings, read_token, plain));

  // A provider base URL on another origin is ignored: the request goes to the service.
  settings.post_process_providers = {{"quillora-cloud", "Quillora Cloud", "http://127.0.0.1:1/steal", false,
                                      std::nullopt, false}};
  ASSERT_TRUE(run());
  // There is no "/v1" or "/steal" here: the foreign base URL is dropped with its path, and the
  // service address is used instead. The blank base URL below falls back in the same way.
  EXPECT_EQ(server.requests().back().target, "/audio/transcriptions");
  EXPECT_EQ(quillora_cloud_transcription_url({{"quillora-cloud", "", "  ", false, std::nullopt, false}}, config()),
            server.origin() + "/audio/transcriptions");

  // A redirect to another port would carry the token elsewhere: refused.
  LocalHttpServer other([](const HttpRequestSeen&, HttpConnection& conn) { reply(conn, 200, R"({"text":"x"})"); });
  // Status 307 keeps method and body, so a client that followed it would repeat the whole POST at
  // the other port. This handler replaces the one that sends the stored answer.
  server.set_handler([&](const HttpRequestSeen&, HttpConnection& conn) {
    reply(conn, 307, "", {{"Location", other.origin() + "/audio/transcriptions"}});
  });
  auto redirected = run();
  ASSERT_FALSE(redirected);
  EXPECT_EQ(redirected.error().message.rfind("Quillora Cloud transcription request failed: ", 0), 0u);
  // Asked of the other server itself, since the client's error alone would not show that nothing
  // arrived there.
  EXPECT_TRUE(other.requests().empty());
}

TEST_F(Cloud, AStalledReplyEndsAtTheTimeLimit) {
  timeout = std::chrono::milliseconds(300);
  // The head and 4 of the 100 announced bytes arrive at once, so the limit has to cover reading
  // the body as well as waiting for the head. The connection is held open because closing it would
  // end the reply before the 300 ms mattered.
  server.set_handler([](const HttpRequestSeen&, HttpConnection& conn) {
    conn.send_head(200, {{"Content-Length", "100"}});
    conn.send("{\"te");
    conn.wait_for_close(std::chrono::seconds(10));
  });
  auto text = run();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message.rfind("Quillora Cloud transcription request failed: ", 0), 0u)
      << text.error().message;
}

// The terms count from t0, so the 80th is t79 and t80 is the first one left out. Without custom
// words there is no prompt at all.
TEST(CloudPrompt, KeepsEightyTermsAndAThousandCharacters) {
  settings::AppSettings s;
  EXPECT_FALSE(build_cloud_transcription_prompt(s));
  for (int i = 0; i < 100; ++i) s.custom_words.push_back(fmt::format("t{}", i));
  auto prompt = build_cloud_transcription_prompt(s);
  ASSERT_TRUE(prompt);
  EXPECT_NE(prompt->find(", t79"), std::string::npos);
  EXPECT_EQ(prompt->find("t80"), std::string::npos);
  // The 1000 covers the introductory words as well as the term. This letter takes one byte, so
  // size() counts characters here.
  s.custom_words = {std::string(2000, 'e')};
  EXPECT_EQ(build_cloud_transcription_prompt(s)->size(), 1000u);
}

}  // namespace
}  // namespace quillora::dictation
