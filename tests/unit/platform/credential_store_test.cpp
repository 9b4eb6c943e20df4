/*
 * Runs one set of contract tests against both the fake store and the operating system's store,
 * then tests what is particular to each. For each contract test, SetUp builds a store through the
 * parameter's factory, and entry() puts a prefix unique to the test before the names. Tests of the
 * real store first obtain a SecretServiceSession, and also look at the stored items from outside
 * with secret-tool.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/credential_store.h"
#include "platform/fake/fake_credential_store.h"
#include "secret_service_session.h"

namespace quillora::platform {
namespace {

constexpr std::string_view kService = "com.quillora.desktop";

// `name` becomes part of the test name, so GoogleTest allows only letters, digits and underscores
// in it. `make` returns null when no store can be had.
struct StoreKind {
  const char* name;
  std::function<std::shared_ptr<CredentialStore>(std::string* error)> make;
};

std::shared_ptr<CredentialStore> make_fake(std::string*) { return std::make_shared<FakeCredentialStore>(); }

// The session is requested before the store is made. Without one the result is null, and SetUp
// prints the text left in `error`.
std::shared_ptr<CredentialStore> make_real(std::string* error) {
  if (!testing::SecretServiceSession::get(error)) return nullptr;
  return make_os_credential_store();
}

// The contract every credential store keeps, run against the fake and against the
// real Secret Service.
class CredentialStoreContract : public ::testing::TestWithParam<StoreKind> {
 protected:
  void SetUp() override {
    std::string error;
    store_ = GetParam().make(&error);
    // A fatal failure in SetUp keeps the test body from running, so the tests use store_ without
    // checking it.
    ASSERT_TRUE(store_) << error;
    // Entry names unique to this test, so that cases never see each other's entries.
    prefix_ = std::string("test.") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".";
    // Names of parameterized tests contain a slash: "EntriesAreSeparateAndDeletable/Fake" turns
    // into the prefix "test.EntriesAreSeparateAndDeletable.Fake."
    for (char& c : prefix_) {
      if (c == '/') c = '.';
    }
  }
  std::string entry(std::string_view name) const { return prefix_ + std::string(name); }

  std::shared_ptr<CredentialStore> store_;
  std::string prefix_;
};

TEST_P(CredentialStoreContract, MissingEntriesAnswerNoEntry) {
  auto read = store_->read_secret(kService, entry("never-written"));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), CredentialError::no_entry());
  EXPECT_EQ(read.error().description, "No matching entry found in secure storage");
  // Deleting what is not there is reported as an error, not passed over as success.
  auto removed = store_->delete_secret(kService, entry("never-written"));
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().kind, CredentialFailure::no_entry);
}

TEST_P(CredentialStoreContract, SecretsComeBackExactlyAsWritten) {
  const std::string secrets[] = {
      "sk-plain-ascii",
      " p\u00e4ssw\u00f6rd \u2713 \u9375 \U0001F511 ",  // non-ASCII, with blanks kept
      std::string(5000, 'k'),                          // no size limit on Linux
  };
  // All secrets go to the same entry, so each write after the first also tests replacement by a
  // value of another length.
  for (const auto& secret : secrets) {
    SCOPED_TRACE(secret.size());
    ASSERT_TRUE(store_->write_secret(kService, entry("a"), secret));
    auto read = store_->read_secret(kService, entry("a"));
    ASSERT_TRUE(read) << read.error().description;
    EXPECT_EQ(*read, secret);
  }
}

TEST_P(CredentialStoreContract, EntriesAreSeparateAndDeletable) {
  ASSERT_TRUE(store_->write_secret(kService, entry("one"), "1"));
  ASSERT_TRUE(store_->write_secret(kService, entry("two"), "2"));
  ASSERT_TRUE(store_->write_secret(kService, entry("one"), "1b"));  // replaces, never duplicates
  // Had the second write added an item beside the first, one of them could outlive this delete and
  // turn up in the read below.
  ASSERT_TRUE(store_->delete_secret(kService, entry("one")));
  EXPECT_EQ(store_->read_secret(kService, entry("one")).error().kind, CredentialFailure::no_entry);
  auto two = store_->read_secret(kService, entry("two"));
  ASSERT_TRUE(two) << two.error().description;
  EXPECT_EQ(*two, "2");
  // The same entry name under another service is another entry.
  EXPECT_EQ(store_->read_secret("com.other.app", entry("two")).error().kind, CredentialFailure::no_entry);
  EXPECT_FALSE(store_->check_entry(kService, ""));
  // An empty name is a malformed request, which callers can tell apart from an entry that is
  // merely absent.
  EXPECT_EQ(store_->check_entry(kService, "").error().kind, CredentialFailure::invalid);
}

INSTANTIATE_TEST_SUITE_P(Stores, CredentialStoreContract,
                         ::testing::Values(StoreKind{"Fake", make_fake}, StoreKind{"SecretService", make_real}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(SecretServiceStore, EntriesUseTheApplicationSchemaAndAttributes) {
  std::string error;
  auto* session = testing::SecretServiceSession::get(&error);
  ASSERT_TRUE(session) << error;
  auto store = make_os_credential_store();
  const std::string secret = "gsk-\u00e9t\u00e9-\u2603";
  ASSERT_TRUE(store->write_secret(kService, "settings.cloud_transcription_api_key.groq", secret));

  // Another Secret Service client finds it by the attributes alone.
  auto looked_up = session->run({"secret-tool", "lookup", "service", std::string(kService), "entry",
                                 "settings.cloud_transcription_api_key.groq"});
  ASSERT_TRUE(looked_up) << "secret-tool failed";
  // secret-tool is a separate process, so a match shows that the secret reached the service
  // unchanged, non-ASCII characters included.
  EXPECT_EQ(*looked_up, secret);

  // The item carries the application's schema name and the two attributes.
  auto found = session->run({"secret-tool", "search", "service", std::string(kService), "entry",
                             "settings.cloud_transcription_api_key.groq"});
  ASSERT_TRUE(found);
  // The line break in the pattern keeps a longer schema name with the same beginning from
  // matching.
  EXPECT_NE(found->find("schema = com.quillora.desktop\n"), std::string::npos) << *found;
  EXPECT_NE(found->find("label = com.quillora.desktop: settings.cloud_transcription_api_key.groq\n"),
            std::string::npos);

  ASSERT_TRUE(store->delete_secret(kService, "settings.cloud_transcription_api_key.groq"));
  // Asking from outside again shows that the item left the service, not just the store's own view.
  EXPECT_FALSE(session->run({"secret-tool", "lookup", "service", std::string(kService), "entry",
                             "settings.cloud_transcription_api_key.groq"}));
}

TEST(FakeCredentialStore, FailsWhenToldAndCountsCalls) {
  FakeCredentialStore fake;
  fake.fail(FakeCredentialStore::Operation::write, CredentialError::no_storage_access("locked"));
  auto written = fake.write_secret(kService, "a", "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().description, "Couldn't access platform secure storage: locked");
  EXPECT_EQ(fake.size(), 0u);
  // Passing nullopt lifts the failure set above.
  fake.fail(FakeCredentialStore::Operation::write, std::nullopt);
  EXPECT_TRUE(fake.write_secret(kService, "a", "x"));
  // The refused write counts as a call too: one refused and one stored make two, though the
  // refused one left the size at 0.
  EXPECT_EQ(fake.calls(FakeCredentialStore::Operation::write), 2u);
}

}  // namespace
}  // namespace quillora::platform
