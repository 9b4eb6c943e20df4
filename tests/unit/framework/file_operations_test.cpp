#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "core/files.h"
#include "framework/app.h"
#include "framework/fake/fake_desktop.h"
#include "framework/file_operations.h"
#include "framework/file_scope.h"
#include "framework/invoke.h"
#include "test_support/command_call.h"
#include "test_support/temp_dir.h"

namespace quillora::framework {
namespace {

namespace fs = std::filesystem;

using Answer = test_support::CommandAnswer;

std::string slurp(const fs::path& p) { return *read_file(p); }

// A page's file dialogs and file access. The fixed scope is a "recordings" folder; both
// "main" and "other" pass the access rule, so the tests see the scope's own checks.
class FileOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root / "recordings");
    fs::create_directories(root / "documents");
    AppBuilder builder({.use_default_main_context = false});
    builder.facility_access([](std::string_view, const std::optional<std::string>&) { return std::nullopt; });
    auto built = builder.build(AppManifest{});
    ASSERT_TRUE(built) << built.error().message;
    app = *built;
    app->manage<Dialogs>(dialogs);
    const fs::path recordings = root / "recordings";
    scope = std::make_shared<FileScope>([recordings](const fs::path& p, const std::vector<fs::path>& granted) {
      auto real = fs::weakly_canonical(p);
      for (const auto& g : granted)
        if (fs::weakly_canonical(g) == real) return true;
      auto rel = real.lexically_relative(fs::canonical(recordings));
      return !rel.empty() && *rel.begin() != "..";
    });
    app->manage(scope);
  }
  Answer call(const std::string& command, Json args, std::string label = "main") {
    return test_support::call_facility(app, command, std::move(args), std::move(label));
  }
  Answer save_as(const fs::path& chosen, const std::string& label = "main") {
    dialogs->chosen_path = chosen;
    return call("plugin:dialog|save", Json{{"options", {{"defaultPath", "export.txt"}}}}, label);
  }
  Answer write(const fs::path& path, const std::string& contents, const std::string& label = "main") {
    return call("plugin:fs|write_text_file", Json{{"path", path.string()}, {"contents", contents}}, label);
  }

  test_support::TempDir folder;
  const fs::path root = folder.path();
  std::shared_ptr<App> app;
  std::shared_ptr<FileScope> scope;
  std::shared_ptr<fake::FakeDialogs> dialogs = std::make_shared<fake::FakeDialogs>();
};

TEST_F(FileOperations, ASaveDialogsAnswerMayBeWrittenOnceByItsWindow) {
  const fs::path target = root / "documents" / "history.txt";
  auto chosen = save_as(target);
  ASSERT_TRUE(chosen.success);
  EXPECT_EQ(chosen.value, OrderedJson(target.string()));

  EXPECT_FALSE(write(target, "from another window", "other").success);
  auto written = write(target, "first");
  ASSERT_TRUE(written.success) << written.value.dump();
  EXPECT_EQ(slurp(target), "first");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The permission is used up; a path no dialog named is refused.
  EXPECT_FALSE(write(target, "second").success);
  EXPECT_FALSE(write(root / "documents" / "other.txt", "x").success);
  EXPECT_EQ(slurp(target), "first");
  EXPECT_FALSE(fs::exists(root / "documents" / "other.txt"));
  // The named file is readable afterwards, as a picked file is.
  EXPECT_EQ(call("plugin:fs|read_text_file", Json{{"path", target.string()}}).value, OrderedJson("first"));
}

TEST_F(FileOperations, AClosedDialogAnswersNullAndGrantsNothing) {
  dialogs->chosen_path.reset();
  auto answer = call("plugin:dialog|save", Json{{"options", nullptr}});
  ASSERT_TRUE(answer.success);
  EXPECT_TRUE(answer.value.is_null());
  EXPECT_FALSE(write(root / "documents" / "x.txt", "x").success);
}

TEST_F(FileOperations, AWriteReplacesALinkAtTheNameInsteadOfFollowingIt) {
  const fs::path victim = root / "victim.txt";
  ASSERT_TRUE(write_file_atomic(victim, "keep me"));
  const fs::path link = root / "documents" / "export.txt";
  fs::create_symlink(victim, link);
  ASSERT_TRUE(save_as(link).success);
  ASSERT_TRUE(write(link, "exported").success);
  EXPECT_EQ(slurp(victim), "keep me");
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(slurp(link), "exported");
}

TEST_F(FileOperations, ReadsStayInsideTheScopeUnlessTheUserPickedTheFile) {
  const fs::path wav = root / "recordings" / "a" / "one.wav";
  ASSERT_TRUE(write_file_atomic(wav, std::string("RIFF\xff\x00", 6)));
  auto bytes = call("plugin:fs|read_file", Json{{"path", wav.string()}});
  ASSERT_TRUE(bytes.success) << bytes.value.dump();
  EXPECT_EQ(bytes.value, OrderedJson("UklGRv8A"));

  const fs::path outside = root / "documents" / "notes.txt";
  ASSERT_TRUE(write_file_atomic(outside, "private"));
  const std::string escaping = (root / "recordings" / ".." / "documents" / "notes.txt").string();
  for (const std::string& path : {outside.string(), escaping, std::string("relative/one.wav"), std::string()})
    EXPECT_FALSE(call("plugin:fs|read_text_file", Json{{"path", path}}).success) << path;

  dialogs->chosen_path = outside;
  auto picked = call("plugin:dialog|open", Json{{"options", {{"filters", {{{"name", "Text"}, {"extensions", {"txt"}}}}}}}});
  ASSERT_TRUE(picked.success);
  EXPECT_EQ(call("plugin:fs|read_text_file", Json{{"path", outside.string()}}).value, OrderedJson("private"));
  ASSERT_EQ(dialogs->opened.size(), 1u);
  EXPECT_EQ(dialogs->opened[0].parent_label, "main");
  EXPECT_EQ(dialogs->opened[0].filters[0].extensions, std::vector<std::string>{"txt"});
  // Opening a file for reading gives no permission to write it.
  EXPECT_FALSE(write(outside, "changed").success);
}

TEST_F(FileOperations, TextReadsRefuseBytesThatAreNotUtf8) {
  const fs::path bad = root / "recordings" / "bad.txt";
  ASSERT_TRUE(write_file_atomic(bad, std::string("\xc3\x28", 2)));
  EXPECT_FALSE(call("plugin:fs|read_text_file", Json{{"path", bad.string()}}).success);
  EXPECT_TRUE(call("plugin:fs|read_file", Json{{"path", bad.string()}}).success);
}

// Reads go to the page in pieces; every length of the last piece encodes as the whole
// file would.
TEST_F(FileOperations, ReadsOfEverySizeComeBackWhole) {
  std::string bytes;
  for (size_t i = 0; bytes.size() < 600'000; ++i) bytes += static_cast<char>((i * 131) ^ (i >> 7));
  for (size_t size : {size_t{0}, size_t{1}, size_t{196'608}, size_t{196'609}, size_t{196'610}, bytes.size()}) {
    SCOPED_TRACE(size);
    const fs::path file = root / "recordings" / "blob.bin";
    ASSERT_TRUE(write_file_atomic(file, bytes.substr(0, size)));
    auto read = call("plugin:fs|read_file", Json{{"path", file.string()}});
    ASSERT_TRUE(read.success) << read.value.dump();
    EXPECT_EQ(read.value, OrderedJson(encode_base64(bytes.substr(0, size))));
  }
}

// A window whose reads in flight would pass the limit is refused with a reason, other
// windows are not, and every read gives its bytes back when it is answered.
TEST_F(FileOperations, ReadsInFlightPerWindowHaveALimit) {
  const fs::path file = root / "recordings" / "six.txt";
  ASSERT_TRUE(write_file_atomic(file, "sixsix"));
  const Json args{{"path", file.string()}};
  ASSERT_TRUE(scope->take_read_bytes("main", kMaxPageReadBytesInFlight - 5));  // a read still running
  for (const char* op : {"plugin:fs|read_file", "plugin:fs|read_text_file"}) {
    auto refused = call(op, args);
    ASSERT_TRUE(refused.called);
    EXPECT_FALSE(refused.success) << op;
    EXPECT_NE(refused.value.get<std::string>().find("reads in flight would pass 256 MiB"), std::string::npos)
        << refused.value.dump();
  }
  EXPECT_TRUE(call("plugin:fs|read_text_file", args, "other").success);
  scope->give_back_read_bytes("main", kMaxPageReadBytesInFlight - 5);
  EXPECT_EQ(call("plugin:fs|read_text_file", args).value, OrderedJson("sixsix"));
  // Nothing stays counted after the reads, refused or not.
  EXPECT_TRUE(scope->take_read_bytes("main", kMaxPageReadBytesInFlight));
  EXPECT_TRUE(scope->take_read_bytes("other", kMaxPageReadBytesInFlight));
  EXPECT_FALSE(scope->take_read_bytes("main", 1));
}

// A read's bytes stay counted until its answer has reached the page: the window host holds
// what the answer keeps until the page has read it, and only then may more be read. A
// file read as base64 is read as its answer is sent, from the file opened at the call.
TEST_F(FileOperations, AReadsBytesStayCountedUntilThePageHasTheAnswer) {
  const fs::path file = root / "recordings" / "six.txt";
  ASSERT_TRUE(write_file_atomic(file, "sixsix"));
  struct Case {
    const char* op;
    bool streamed;
    std::string value;
  };
  for (const Case& c : {Case{"plugin:fs|read_text_file", false, "sixsix"}, Case{"plugin:fs|read_file", true, "c2l4c2l4"}}) {
    SCOPED_TRACE(c.op);
    AnswerHold kept;
    std::optional<OrderedJson> value;
    Invoke invoke{c.op, Json{{"path", file.string()}}, std::string("main"), app,
                  std::make_shared<InvokeReply>(
                      InvokeReply::KeepingSender([&](bool success, OrderedJson answer, AnswerHold hold) {
                        if (success) value = std::move(answer);
                        kept = std::move(hold);
                      }))};
    dispatch_invoke([](Invoke&) { return false; }, std::move(invoke));
    ASSERT_TRUE(value);
    ASSERT_NE(kept.keep, nullptr);
    ASSERT_EQ(kept.source != nullptr, c.streamed);
    // A file replaced meanwhile changes nothing: the answer is read from the file opened
    // at the call.
    ASSERT_TRUE(write_file_atomic(file, "changed"));
    EXPECT_EQ(c.streamed ? OrderedJson(*read_whole(*kept.source)) : *value, OrderedJson(c.value));
    ASSERT_TRUE(write_file_atomic(file, "sixsix"));
    EXPECT_FALSE(scope->take_read_bytes("main", kMaxPageReadBytesInFlight - 5));
    kept = AnswerHold{};  // the page has read it
    EXPECT_TRUE(scope->take_read_bytes("main", kMaxPageReadBytesInFlight));
    scope->give_back_read_bytes("main", kMaxPageReadBytesInFlight);
  }
}

// Only regular files are read: a pipe in the scope is refused at once, never opened to
// wait for a writer.
TEST_F(FileOperations, ReadsRefuseWhatIsNotAFile) {
  const fs::path pipe = root / "recordings" / "pipe.wav";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const fs::path& path : {pipe, root / "recordings"}) {
    auto refused = call("plugin:fs|read_file", Json{{"path", path.string()}});
    ASSERT_TRUE(refused.called);
    EXPECT_FALSE(refused.success);
    EXPECT_NE(refused.value.get<std::string>().find("is not a file"), std::string::npos) << refused.value.dump();
  }
}

TEST_F(FileOperations, MalformedDialogOptionsAreRefusedBeforeAnyDialogOpens) {
  const Json cases[] = {
      Json{{"options", "x"}},
      Json{{"options", {{"title", 3}}}},
      Json{{"options", {{"filters", "json"}}}},
      Json{{"options", {{"filters", {{{"name", "All"}, {"extensions", {"*"}}}}}}}},
      Json{{"options", {{"filters", {{{"name", "Any"}, {"extensions", {"js on"}}}}}}}},
      Json{{"options", {{"filters", {{{"extensions", {"json"}}}}}}}},
  };
  for (const auto& args : cases) EXPECT_FALSE(call("plugin:dialog|save", args).success) << args.dump();
  EXPECT_TRUE(dialogs->saved.empty());
}

TEST(Base64, EncodesEveryTailLength) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xff\xfe", 2), "//4="}};
  for (const auto& [in, want] : cases) EXPECT_EQ(encode_base64(in), want);
}

}  // namespace
}  // namespace quillora::framework
