/*
 * Checks the thin layer that reads, writes and deletes secrets in a credential store under one
 * service name. The tests run it against an in-memory fake, look into that fake with peek to see
 * what was really stored, and make single operations fail to compare the error texts.
 */
#include <gtest/gtest.h>

#include "platform/fake/fake_credential_store.h"
#include "settings/secure_store.h"

namespace quillora::settings {
namespace {

using platform::CredentialError;
using platform::FakeCredentialStore;
using Op = FakeCredentialStore::Operation;

TEST(SecureStore, ReadWriteDeleteUnderTheServiceName) {
  FakeCredentialStore store;
  // The result has two layers: the outer one says whether the store could be asked, the inner one
  // whether there is an entry. A missing entry is therefore a success with nothing inside, and
  // reading a value takes two dereferences.
  auto missing = secure_store_get(store, "auth.token");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  // Outer spaces and non-ASCII characters must come back exactly as they were given.
  ASSERT_TRUE(secure_store_set(store, "auth.token", " t\u00f6ken \u2713 "));
  EXPECT_EQ(store.peek(kCredentialService, "auth.token"), " t\u00f6ken \u2713 ");
  EXPECT_EQ(**secure_store_get(store, "auth.token"), " t\u00f6ken \u2713 ");

  EXPECT_TRUE(secure_store_delete(store, "auth.token"));
  EXPECT_TRUE(secure_store_delete(store, "auth.token"));  // a missing entry is no failure
  EXPECT_EQ(store.size(), 0u);
}

// Trimming only decides whether a key is blank. " sk-1" is stored with its space, while a key made
// up of whitespace deletes the entry.
TEST(SecureStore, ApiKeyHelpersStoreUntrimmedOrDelete) {
  FakeCredentialStore store;
  ASSERT_TRUE(store_post_process_api_key(store, "quillora-cloud", " sk-1"));
  EXPECT_EQ(store.peek(kCredentialService, "settings.post_process_api_key.quillora-cloud"), " sk-1");
  // U+3000 and U+00A0 are spaces outside ASCII, so a trim that knew only ASCII whitespace would
  // store this as a key.
  ASSERT_TRUE(store_post_process_api_key(store, "quillora-cloud", " \t\u3000\u00a0"));
  EXPECT_FALSE(store.peek(kCredentialService, "settings.post_process_api_key.quillora-cloud"));
  ASSERT_TRUE(store_cloud_transcription_api_key(store, "groq", "gsk"));
  EXPECT_EQ(store.peek(kCredentialService, "settings.cloud_transcription_api_key.groq"), "gsk");
  ASSERT_TRUE(store_cloud_transcription_api_key(store, "groq", ""));
  EXPECT_EQ(store.size(), 0u);
}

// A failing check gives "Failed to access secure store" without the entry's name, for get and set
// alike. Failures of the read, write or delete itself name both the operation and the entry.
TEST(SecureStore, FailureMessages) {
  struct Case {
    Op op;
    CredentialError error;
    std::function<std::string(FakeCredentialStore&)> call;
    std::string message;
  };
  // These three take error() without testing the result first, so they fit only rows whose op
  // makes that very call fail.
  auto get = [](FakeCredentialStore& s) { return secure_store_get(s, "auth.session").error().message; };
  auto set = [](FakeCredentialStore& s) { return secure_store_set(s, "auth.session", "x").error().message; };
  auto del = [](FakeCredentialStore& s) { return secure_store_delete(s, "auth.session").error().message; };
  const Case cases[] = {
      {Op::check, CredentialError::invalid("user", "bad"), get,
       "Failed to access secure store: Attribute user is invalid: bad"},
      {Op::check, CredentialError::too_long("user", 512), set,
       "Failed to access secure store: Attribute 'user' is longer than platform limit of 512 chars"},
      {Op::read, CredentialError::platform_failure("boom"), get,
       "Failed to read secure value 'auth.session': Platform secure storage failure: boom"},
      {Op::read, CredentialError::bad_encoding(), get,
       "Failed to read secure value 'auth.session': Data is not UTF-8 encoded"},
      {Op::read, CredentialError::ambiguous(2, "a, b"), get,
       "Failed to read secure value 'auth.session': Entry is matched by 2 credentials: a, b"},
      {Op::write, CredentialError::no_storage_access("locked"), set,
       "Failed to write secure value 'auth.session': Couldn't access platform secure storage: locked"},
      {Op::remove, CredentialError::platform_failure("boom"), del,
       "Failed to delete secure value 'auth.session': Platform secure storage failure: boom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // A new store for each row, so a failure set for one does not carry over to the next.
    FakeCredentialStore store;
    store.fail(c.op, c.error);
    EXPECT_EQ(c.call(store), c.message);
  }
}

}  // namespace
}  // namespace quillora::settings
