/*
 * Checks the JSON key-value stores and the services built around them, mostly on real files in
 * temporary folders. The file store tests share a fixture with one path and a manual clock;
 * several write through one store and open a second on the same path to see what reached the disk.
 * The other tests cover the registry's rules for names, a memory store told to fail, and the
 * facilities that place services into the app's state.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "framework/fake/memory_store.h"
#include "framework/service_facilities.h"
#include "framework/store.h"
#include "platform/autostart.h"
#include "platform/fake/fake_opener.h"
#include "platform/opener.h"
#include "test_support/temp_dir.h"

namespace quillora::framework {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, not an error, so an empty result does not
// prove that the file exists.
std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class JsonFileStoreTest : public ::testing::Test {
 protected:
  fs::path file() const { return dir_.path() / "auth.store.json"; }
  // Builds a new store on the same path, so a second call sees what was saved and not the first
  // store's memory. A failure is recorded as a test failure and gives null.
  std::shared_ptr<JsonFileStore> open() {
    auto store = JsonFileStore::open(file(), clock_);
    EXPECT_TRUE(store) << (store ? "" : store.error().message);
    return store ? *store : nullptr;
  }
  quillora::test_support::TempDir dir_;
  // Supplies the time that ends up in the name of a file set aside.
  ManualClock clock_;
};

TEST_F(JsonFileStoreTest, ValuesSurviveReopening) {
  auto store = open();
  EXPECT_EQ(store->length(), 0u);
  EXPECT_FALSE(fs::exists(file()));  // nothing written until something changes
  ASSERT_TRUE(store->set("token", "abc"));
  ASSERT_TRUE(store->set("session", Json{{"user", {{"id", 1}}}, {"ratio", 0.5}}));
  ASSERT_TRUE(store->set("token", "def"));

  auto again = open();
  EXPECT_EQ(again->get("token"), Json("def"));
  EXPECT_EQ(again->get("session"), (Json{{"user", {{"id", 1}}}, {"ratio", 0.5}}));
  EXPECT_EQ(again->get("missing"), std::nullopt);
  // The keys come back sorted: "token" was set first but is listed second.
  EXPECT_EQ(again->keys(), (std::vector<std::string>{"session", "token"}));
  EXPECT_EQ(again->remove("token"), true);
  // The result tells whether the key was there, so a repeated removal gives false.
  EXPECT_EQ(again->remove("token"), false);
  EXPECT_FALSE(open()->has("token"));
  ASSERT_TRUE(again->clear());
  EXPECT_EQ(open()->length(), 0u);

  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The mask keeps the permission bits: the owner may read and write, and nobody else has access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(JsonFileStoreTest, AnUnreadableFileIsKeptAside) {
  // Besides cut-off text, valid JSON that is not an object counts as unreadable. So do a number
  // beyond the range of a double and 20,000 nested arrays.
  const std::string contents[] = {"{\"token\": ", "[1, 2]", "\"text\"", "{\"expires\": 1e400}",
                                 "{\"a\":" + std::string(20'000, '[') + std::string(20'000, ']') + "}"};
  for (const std::string& text : contents) {
    SCOPED_TRACE(text.substr(0, 40));
    // The time is part of the name of the file set aside, so each round needs a new one to get its
    // own file.
    clock_.advance(std::chrono::milliseconds(1000));
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the store opens it.
    std::ofstream(file()) << text;
    auto store = open();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->length(), 0u);
    const fs::path aside = dir_.path() / ("auth.store.json.unreadable-" + std::to_string(clock_.now_ms()));
    ASSERT_TRUE(fs::exists(aside));
    EXPECT_EQ(read_all(aside), text);  // the user's bytes, untouched
    EXPECT_FALSE(fs::exists(file()));
  }
}

TEST_F(JsonFileStoreTest, AFailedSaveIsReportedAndChangesNothing) {
  auto store = open();
  ASSERT_TRUE(store->set("a", 1));
  // A folder where the file should be: the atomic rename fails, also for root.
  fs::rename(file(), dir_.path() / "saved");
  fs::create_directory(file());
  auto failed = store->set("a", 2);
  EXPECT_FALSE(failed);
  // The value in memory must also stay at 1; otherwise the store would show a change that the disk
  // does not have.
  EXPECT_EQ(store->get("a"), Json(1));
  fs::remove(file());
  fs::rename(dir_.path() / "saved", file());
  EXPECT_EQ(open()->get("a"), Json(1));
}

TEST_F(JsonFileStoreTest, AValueWithoutJsonTextIsRefused) {
  auto store = open();
  ASSERT_TRUE(store->set("a", "ok"));
  // A lone 0xFF byte is not valid UTF-8, so the value cannot be written as JSON text.
  EXPECT_FALSE(store->set("a", "\xff"));
  EXPECT_EQ(store->get("a"), Json("ok"));
}

// Values nested as deep as a reader takes are saved; deeper ones are refused before
// anything is written, however deep.
TEST_F(JsonFileStoreTest, AValueTooDeepToReadBackIsRefused) {
  // Wraps the number 1 in the given count of arrays, so nested(2) is [[1]].
  auto nested = [](int levels) {
    Json value = 1;
    for (int i = 0; i < levels; ++i) value = Json::array({std::move(value)});
    return value;
  };
  auto store = open();
  ASSERT_TRUE(store->set("a", "ok"));
  // The object that holds the keys takes one level itself, so kMaxJsonDepth - 1 arrays just reach
  // the limit and one more passes it.
  ASSERT_TRUE(store->set("deep", nested(kMaxJsonDepth - 1)));
  EXPECT_EQ(open()->get("deep"), nested(kMaxJsonDepth - 1));
  ASSERT_TRUE(store->remove("deep"));
  const std::string saved = read_all(file());
  for (int levels : {kMaxJsonDepth, 50'000}) {
    SCOPED_TRACE(levels);
    auto refused = store->set("deep", nested(levels));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("deeper than 256"), std::string::npos) << refused.error().message;
    EXPECT_FALSE(store->has("deep"));
    EXPECT_EQ(read_all(file()), saved);
  }
}

TEST_F(JsonFileStoreTest, ReloadReadsTheFileAgain) {
  auto store = open();
  ASSERT_TRUE(store->set("a", 1));
  // Writes past the store, as another process could. The reload then changes "a" from 1 to 2 and
  // adds "b".
  std::ofstream(file()) << R"({"a": 2, "b": [true]})";
  ASSERT_TRUE(store->reload());
  EXPECT_EQ(store->entries(), (Json{{"a", 2}, {"b", {true}}}));
}

TEST(StoreRegistry, BareNamesAndOneInstancePerFile) {
  quillora::test_support::TempDir dir;
  StoreRegistry registry(dir.path());
  auto a = registry.open("auth.store.json");
  auto b = registry.open("auth.store.json");
  ASSERT_TRUE(a && b);
  // The pointers must be equal: two stores on one file would hold separate values, and a save by
  // one could undo the other's change.
  EXPECT_EQ(a->get(), b->get());
  // A name must stay directly inside the folder, so path separators of both kinds are refused, as
  // are an empty name, a leading dot and a line break.
  for (const char* name : {"", "../x.json", "a/b.json", ".hidden.json", "a\\b.json", "/etc/passwd", "a\nb"})
    EXPECT_FALSE(registry.open(name)) << name;
  EXPECT_TRUE(registry.open("settings_store.json"));
  // The same name opens for the app but not for a page, so a page gets a narrower choice of
  // stores.
  EXPECT_FALSE(registry.open_for_page("settings_store.json"));
  EXPECT_TRUE(registry.open_for_page("auth.store.json"));
}

TEST(MemoryStore, FailuresLeaveTheValues) {
  MemoryStore store(Json{{"a", 1}});
  store.fail_with("disk full");
  EXPECT_FALSE(store.set("a", 2));
  EXPECT_FALSE(store.clear());
  EXPECT_EQ(store.get("a"), Json(1));
}

}  // namespace
}  // namespace quillora::framework

namespace quillora::framework {
namespace {

TEST(ServiceFacilities, PutTheServicesIntoManagedState) {
  quillora::test_support::TempDir dir;
  AppBuilder builder(AppOptions{.use_default_main_context = false});
  auto fake_opener = std::make_shared<platform::FakeOpener>();
  builder.manage<platform::Opener>(fake_opener);  // a value managed first stays
  builder.add_facility(make_opener_facility());
  builder.add_facility(make_store_facility(dir.path()));
  builder.add_facility(make_autostart_facility(dir.path() / "autostart"));
  auto app = builder.build(AppManifest{"com.quillora.desktop", "Quillora"});
  ASSERT_TRUE(app);
  // The same pointer shows that the opener facility, added later, did not replace the value
  // managed by hand.
  EXPECT_EQ((*app)->state<platform::Opener>(), fake_opener);

  auto registry = (*app)->state<StoreRegistry>();
  ASSERT_TRUE(registry);
  auto store = registry->open("auth.store.json");
  ASSERT_TRUE(store);
  ASSERT_TRUE((*store)->set("k", 1));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "auth.store.json"));

  auto autostart = (*app)->state<platform::Autostart>();
  ASSERT_TRUE(autostart);
  ASSERT_TRUE(autostart->enable());
  // The entry takes its file name from the second manifest value, and the folder, absent at the
  // start, exists by now.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "autostart" / "Quillora.desktop"));
}

}  // namespace
}  // namespace quillora::framework
