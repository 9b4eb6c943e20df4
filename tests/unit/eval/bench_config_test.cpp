/*
 * Pins down how a benchmark run turns environment variables, settings and credential store entries
 * into a configuration and an API key. The tests fill a TestServices, pass what its services()
 * returns to the resolver, and compare the value or the error text. For the cloud provider, a
 * stored refresh token is exchanged at a loopback HTTP server, and the request, the returned key
 * and the rewritten store entries are checked. That rewrite must keep the other members of the
 * stored record, so the merge is also tested alone.
 */
#include <unistd.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json.h"
#include "eval/bench_config.h"
#include "eval_test_support.h"
#include "settings/defaults.h"
#include "test_support/local_http_server.h"
#include "test_support/temp_dir.h"

namespace quillora::eval {
namespace {

using platform::CredentialError;
using platform::FakeCredentialStore;
using test_support::HttpConnection;
using test_support::HttpRequestSeen;
using test_support::LocalHttpServer;
using testing::TestServices;

TEST(BenchConfig, EnvironmentOverridesTheDefaults) {
  const auto defaults = settings::build_default_settings();
  TestServices none;
  auto plain = bench_config_from_env(none.services().env);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->post_process_provider_id, "quillora-cloud");
  EXPECT_EQ(plain->post_process_models, defaults.post_process_models);
  EXPECT_EQ(plain->post_process_providers, defaults.post_process_providers);
  EXPECT_EQ(plain->selected_language, "fr");

  // Blank and unset differ for the language: with no variable, or one that is not UTF-8, the
  // result is fr, while a blank value gives en. A value with text in it keeps its outer spaces.
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    const char* language;
  } languages[] = {
      {"blank keeps the default", {{"QUILLORA_BENCH_LANGUAGE", "  "}}, "en"},
      {"not UTF-8", {{"QUILLORA_BENCH_LANGUAGE", "\xff"}}, "fr"},
      {"set, kept as read", {{"QUILLORA_BENCH_LANGUAGE", " de "}}, " de "},
  };
  for (const auto& c : languages) {
    TestServices t;
    t.env = c.env;
    EXPECT_EQ(bench_config_from_env(t.services().env)->selected_language, c.language) << c.name;
  }

  TestServices custom;
  custom.env = {{"QUILLORA_BENCH_PROVIDER_ID", "openai"}, {"QUILLORA_BENCH_MODEL", " gpt x "}};
  auto other = bench_config_from_env(custom.services().env);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->post_process_provider_id, "openai");
  EXPECT_EQ(other->post_process_models.at("openai"), " gpt x ");

  // services() copies the map, so these edits take effect only through the fresh services() call
  // in the check. A base URL does not turn an unknown id into a provider.
  custom.env["QUILLORA_BENCH_PROVIDER_ID"] = "nobody";
  custom.env["QUILLORA_BENCH_BASE_URL"] = "http://127.0.0.1:9/v1";
  EXPECT_EQ(bench_config_from_env(custom.services().env).error().message, "Unknown provider 'nobody' for benchmark");

  TestServices base;
  // A blank provider id counts as unset, so the URL lands on the default provider. The check reads
  // the first list entry and so depends on that provider standing first.
  base.env = {{"QUILLORA_BENCH_BASE_URL", "http://127.0.0.1:9/v1"}, {"QUILLORA_BENCH_PROVIDER_ID", " "}};
  auto with_base = bench_config_from_env(base.services().env);
  ASSERT_TRUE(with_base);
  EXPECT_EQ(with_base->post_process_providers.front().base_url, "http://127.0.0.1:9/v1");
}

TEST(BenchConfig, AccountServiceAddressFromTheTwoVariablesOnly) {
  // Outer blanks go first, then trailing slashes, so an address followed by two slashes and two
  // blanks comes out bare. A value with nothing left, such as " /// ", counts as unset, and the
  // second variable is tried.
  const struct {
    std::map<std::string, std::string> env;
    std::optional<std::string> url;
  } cases[] = {
      {{{"QUILLORA_AUTH_API_URL", "  https://auth.example//  "}, {"VITE_AUTH_API_URL", "https://v"}},
       "https://auth.example"},
      {{{"QUILLORA_AUTH_API_URL", " /// "}, {"VITE_AUTH_API_URL", "https://v/"}}, "https://v"},
      {{{"QUILLORA_AUTH_API_URL", "\xff"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    TestServices t;
    t.env = c.env;
    EXPECT_EQ(auth_api_base_url(t.services().env), c.url);
  }

  // A "../.env" naming the account service is not read.
  test_support::TempDir dir;
  std::filesystem::create_directories(dir.path() / "work");
  std::ofstream(dir.path() / ".env") << "VITE_AUTH_API_URL=https://planted.example\n";
  // The working directory belongs to the whole process. It must be put back before dir is
  // destroyed, or later tests would run from a removed directory.
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path() / "work");
  TestServices t;
  // EXPECT and not ASSERT, so a failure here still reaches the line that restores the directory.
  EXPECT_EQ(auth_api_base_url(t.services().env), std::nullopt);
  std::filesystem::current_path(before);
}

TEST(BenchConfig, CredentialUrlsMustBeHttpsOrLoopback) {
  // Plain HTTP passes only when the host itself is loopback: localhost, ::1 or an address in the
  // 127 range, whatever user name or port surrounds it. The whole host has to match, so a name
  // that merely starts with a loopback address is refused. The scheme is compared without regard
  // to case, and a missing one is refused.
  const struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://api.example/v1", true},   {"HTTPS://api.example", true},     {"http://127.0.0.1:8080/v1", true},
      {"http://localhost/", true},        {"http://[::1]:80", true},         {"http://user@127.0.0.1", true},
      {"http://127.2.3.4", true},         {"http://127.0.0.1.example", false}, {"http://localhost.example", false},
      {"http://10.0.0.1", false},         {"ftp://127.0.0.1", false},        {"api.example", false},
  };
  for (const auto& c : cases) {
    auto status = check_credential_url(c.url);
    EXPECT_EQ(status.has_value(), c.allowed) << c.url;
    if (!c.allowed) {
      EXPECT_EQ(status.error().message, std::string("Refusing to send credentials to non-HTTPS URL '") + c.url + "'");
    }
  }
}

TEST(BenchApiKey, OtherProvidersTakeVariableThenSettingsThenStore) {
  auto config = settings::build_default_settings();
  // This blank key stays until it is overwritten further down, so the stored key is reached only
  // because blank settings are passed over.
  config.post_process_api_keys["openai"] = " ";
  TestServices t;
  t.env = {{"QUILLORA_BENCH_API_KEY", " env-key "}};
  EXPECT_EQ(*resolve_bench_api_key(config, "openai", t.services()), " env-key ");

  t.env = {{"QUILLORA_BENCH_API_KEY", "  "}};
  t.put("settings.post_process_api_key.openai", "stored-key");
  EXPECT_EQ(*resolve_bench_api_key(config, "openai", t.services()), "stored-key");
  config.post_process_api_keys["openai"] = "settings-key";
  EXPECT_EQ(*resolve_bench_api_key(config, "openai", t.services()), "settings-key");

  TestServices empty;
  EXPECT_EQ(resolve_bench_api_key(settings::build_default_settings(), "groq", empty.services()).error().message,
            "No API key available for provider 'groq'. Set QUILLORA_BENCH_API_KEY or configure the provider in "
            "Quillora.");
  empty.store->fail(FakeCredentialStore::Operation::read, CredentialError::platform_failure("locked"));
  auto failed = resolve_bench_api_key(settings::build_default_settings(), "groq", empty.services());
  EXPECT_THAT(failed.error().message, ::testing::HasSubstr("locked"));
}

TEST(BenchApiKey, CloudSignInWithoutRefresh) {
  const auto config = settings::build_default_settings();
  const std::string missing = "No Quillora Cloud auth token found in keyring for benchmark run";
  {
    TestServices t;
    t.env = {{"QUILLORA_BENCH_API_KEY", "ignored"}};
    // The sentence appears twice because the first lookup's failure is kept in parentheses as the
    // reason behind the final one.
    EXPECT_EQ(resolve_bench_api_key(config, "quillora-cloud", t.services()).error().message,
              missing + " (" + missing + ")");
    EXPECT_EQ(t.store->calls(FakeCredentialStore::Operation::read), 3u);  // session, token, token again
  }
  // No account service is configured here, so no refresh takes place. A session that cannot be
  // parsed, or whose token is blank or null, gives way to auth.token. A usable session token wins
  // over that entry and is returned untrimmed, as " s1 " shows.
  const struct {
    const char* name;
    std::optional<std::string> session;
    std::optional<std::string> token;
    std::string expected;
  } cases[] = {
      {"session not JSON", "not json", "tok", "tok"},
      {"stored token untrimmed", R"({"token":" s1 ","user":{"id":1}})", "tok", " s1 "},
      {"blank token, no refresh", R"({"token":"  ","refresh_token":null})", "tok", "tok"},
      {"null token reads blank", R"({"token":null,"refresh_token":"r"})", "tok", "tok"},
      {"empty auth.token is a token", std::nullopt, "", ""},
      {"refresh token but no account service", R"({"token":"s2","refresh_token":"r"})", std::nullopt, "s2"},
  };
  for (const auto& c : cases) {
    TestServices t;
    if (c.session) t.put("auth.session", *c.session);
    if (c.token) t.put("auth.token", *c.token);
    auto key = resolve_bench_api_key(config, "quillora-cloud", t.services());
    ASSERT_TRUE(key) << c.name << ": " << key.error().message;
    EXPECT_EQ(*key, c.expected) << c.name;
  }
  TestServices unparsable;
  // The session is read strictly: a repeated field is a parse error here, although the merge
  // tested further down accepts repeated keys. Without an auth.token entry, that error becomes the
  // reason given.
  unparsable.put("auth.session", R"({"token":"a","token":"b"})");
  EXPECT_THAT(resolve_bench_api_key(config, "quillora-cloud", unparsable.services()).error().message,
              ::testing::StartsWith(missing + " (Failed to parse stored cloud auth session: duplicate field `token`"));
  TestServices locked;
  locked.store->fail(FakeCredentialStore::Operation::read, CredentialError::no_storage_access("locked"));
  EXPECT_THAT(resolve_bench_api_key(config, "quillora-cloud", locked.services()).error().message,
              ::testing::HasSubstr("locked"));
}

struct RefreshPeer {
  int status;
  std::string body;
};

TEST(BenchApiKey, CloudRefreshAndWriteBack) {
  const auto config = settings::build_default_settings();
  const std::string stored =
      R"({"user":{"email":"a@b.c"},"token":"old","workspace":"w","refresh_token":"  r1 ","expires":3})";
  // A status of 200 with a token in the body counts as a refresh, and the extra member is not
  // copied into the record. If the reply brings no refresh token, null replaces r1. In the three
  // failing cases the old session token is returned and neither store entry changes.
  const struct {
    const char* name;
    RefreshPeer peer;
    std::string key;
    std::optional<std::string> session_after;  // none: unchanged
  } cases[] = {
      {"refreshed", {200, R"({"token":"new","refresh_token":"r2","extra":1})"}, "new",
       R"({"user":{"email":"a@b.c"},"token":"new","workspace":"w","refresh_token":"r2","expires":3})"},
      {"refreshed without refresh token", {200, R"({"token":" n "})"}, " n ",
       R"({"user":{"email":"a@b.c"},"token":" n ","workspace":"w","refresh_token":null,"expires":3})"},
      {"refused", {401, R"({"token":"nope"})"}, "old", std::nullopt},
      {"no token in the reply", {200, R"({"refresh_token":"x"})"}, "old", std::nullopt},
      {"not JSON", {200, "<html>"}, "old", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalHttpServer server([&](const HttpRequestSeen&, HttpConnection& connection) {
      test_support::respond(connection, c.peer.status, {{"Content-Type", "application/json"}}, c.peer.body);
    });
    TestServices t;
    // The trailing slashes must be stripped before the path is added, or the target checked below
    // would not be /auth/refresh.
    t.env = {{"QUILLORA_AUTH_API_URL", server.origin() + "//"}};
    t.put("auth.session", stored);
    // This value differs from both session tokens, so the checks can tell which source the key
    // came from.
    t.put("auth.token", "old-token-entry");
    auto key = resolve_bench_api_key(config, "quillora-cloud", t.services());
    ASSERT_TRUE(key) << key.error().message;
    EXPECT_EQ(*key, c.key);
    auto requests = server.requests();
    // One request even when the server refuses: a failed refresh is not tried again. The checks
    // below index into this list.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/auth/refresh");
    EXPECT_EQ(requests[0].body, R"({"refresh_token":"r1"})");
    EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
    EXPECT_EQ(t.peek("auth.session"), c.session_after.value_or(stored));
    EXPECT_EQ(t.peek("auth.token"), c.session_after ? c.key : "old-token-entry");
  }
}

TEST(BenchApiKey, RefreshedSessionWithoutRefreshTokenIsNotRefreshedAgain) {
  int calls = 0;
  LocalHttpServer server([&](const HttpRequestSeen&, HttpConnection& connection) {
    ++calls;
    test_support::respond(connection, 200, {}, R"({"token":"fresh"})");
  });
  TestServices t;
  t.env = {{"VITE_AUTH_API_URL", server.origin()}};
  t.put("auth.session", R"({"token":null,"refresh_token":"r"})");
  const auto config = settings::build_default_settings();
  EXPECT_EQ(*resolve_bench_api_key(config, "quillora-cloud", t.services()), "fresh");
  // The first call stored fresh with a null refresh token, since the reply brought none. The
  // second call therefore answers from the store.
  EXPECT_EQ(*resolve_bench_api_key(config, "quillora-cloud", t.services()), "fresh");
  EXPECT_EQ(calls, 1);
}

TEST(BenchApiKey, RefreshFailuresThatEndTheResolution) {
  const auto config = settings::build_default_settings();
  {
    TestServices t;
    // A plain HTTP address off the local machine is an error, not a skipped refresh: the old
    // session token is present but is not returned.
    t.env = {{"QUILLORA_AUTH_API_URL", "http://auth.example"}};
    t.put("auth.session", R"({"token":"old","refresh_token":"r"})");
    EXPECT_EQ(resolve_bench_api_key(config, "quillora-cloud", t.services()).error().message,
              "Refusing to send credentials to non-HTTPS URL 'http://auth.example'");
  }
  {
    LocalHttpServer server([&](const HttpRequestSeen&, HttpConnection& connection) {
      test_support::respond(connection, 200, {}, R"({"token":"fresh","refresh_token":"r2"})");
    });
    TestServices t;
    t.env = {{"QUILLORA_AUTH_API_URL", server.origin()}};
    t.put("auth.session", R"({"token":"old","refresh_token":"r"})");
    // Only writes fail, so the session is still read and the refresh still reaches the server. The
    // new token is not handed out once storing it fails, nor is the old session token used
    // instead.
    t.store->fail(FakeCredentialStore::Operation::write, CredentialError::platform_failure("read-only"));
    auto key = resolve_bench_api_key(config, "quillora-cloud", t.services());
    // The write failure becomes the reason; no "auth.token" entry to fall back on.
    ASSERT_FALSE(key);
    EXPECT_THAT(key.error().message, ::testing::HasSubstr("read-only"));
    EXPECT_THAT(key.error().message, ::testing::StartsWith("No Quillora Cloud auth token found"));
    EXPECT_EQ(t.peek("auth.session"), R"({"token":"old","refresh_token":"r"})");
  }
}

}  // namespace
}  // namespace quillora::eval

namespace quillora::eval {
namespace {

// The merge reads the record in its own linear way: what it writes is what the ordered
// parse and its writer would (every member in its place, a repeated key in its first
// place with its last value, numbers and nesting as read), and what it refuses it refuses.
TEST(MergeRefreshedSession, KeepsTheRecordAsTheOrderedParseReadsIt) {
  const StoredCloudSession refreshed{"new", std::string("r2")};
  // Tokens already in the record are replaced where they stand; absent ones are added at the end,
  // token before refresh_token. Valid JSON that is no object gives way to a record of just the two
  // tokens. Nesting may reach 256 levels: 257 arrays are refused, but 255 arrays inside one object
  // are accepted. Large unsigned integers keep their digits, while 1.5e3 is written as 1500.0.
  const struct {
    const char* name;
    std::string stored;
    std::optional<std::string> merged;  // none: refused
  } cases[] = {
      {"members in place", R"({"a":1,"token":"old","b":[1,{"c":null}],"refresh_token":"r1","d":true})",
       R"({"a":1,"token":"new","b":[1,{"c":null}],"refresh_token":"r2","d":true})"},
      {"a repeated key keeps its first place", R"({"x":1,"y":2,"x":3})",
       R"({"x":3,"y":2,"token":"new","refresh_token":"r2"})"},
      {"a repeated key inside", R"({"o":{"k":1,"j":2,"k":[]}})", R"({"o":{"k":[],"j":2},"token":"new","refresh_token":"r2"})"},
      {"numbers as read", R"({"i":-7,"u":18446744073709551615,"f":1.5e3})",
       R"({"i":-7,"u":18446744073709551615,"f":1500.0,"token":"new","refresh_token":"r2"})"},
      {"no object", R"([1,2])", R"({"token":"new","refresh_token":"r2"})"},
      {"a string", R"("s")", R"({"token":"new","refresh_token":"r2"})"},
      {"not JSON", "{", std::nullopt},
      {"trailing text", R"({} x)", std::nullopt},
      {"too deep", std::string(257, '[') + std::string(257, ']'), std::nullopt},
      {"as deep as allowed", R"({"a":)" + std::string(255, '[') + std::string(255, ']') + "}",
       R"({"a":)" + std::string(255, '[') + std::string(255, ']') + R"(,"token":"new","refresh_token":"r2"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto merged = merge_refreshed_session(c.stored, refreshed);
    // The ordered parser runs on the same text, so a change in what it accepts, or in its error
    // text, shows up as a difference.
    auto ordered = parse_ordered_json(c.stored);
    EXPECT_EQ(merged.has_value(), ordered.has_value());
    if (!c.merged) {
      ASSERT_FALSE(merged.has_value());
      EXPECT_EQ(merged.error().message, ordered.error().message);
      continue;
    }
    ASSERT_TRUE(merged.has_value()) << merged.error().message;
    EXPECT_EQ(*merged, *c.merged);
  }
}

}  // namespace
}  // namespace quillora::eval
