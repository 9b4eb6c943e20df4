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

namespace quillora::framework {
namespace {

namespace fs = std::filesystem;

struct Answer {
  bool called = false;
  bool success = false;
  OrderedJson value;
};

std::string slurp(const fs::path& p) { return *read_file(p); }

// A page's file dialogs and file access. The fixed scope is a "recordings" folder; both
// "main" and "other" pass the access rule, so the tests see the scope's own checks.
class FileOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("quillora-fileops-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "recordings");
    fs::create_directories(root / "documents");
    AppBuilder builder({.use_default_main_context = false});
    builder.facility_access([](std::string_view, const std::optional<std::string>&) { return std::nullopt; });
    auto built = builder.build(AppContext{});
    ASSERT_TRUE(built) << built.error().message;
    app = *built;
    app->manage<Dialogs>(dialogs);
    const fs::path recordings = root / "recordings";
    app->manage(std::make_shared<FileScope>([recordings](const fs::path& p, const std::vector<fs::path>& granted) {
      auto real = fs::weakly_canonical(p);
      for (const auto& g : granted)
        if (fs::weakly_canonical(g) == real) return true;
      auto rel = real.lexically_relative(fs::canonical(recordings));
      return !rel.empty() && *rel.begin() != "..";
    }));
  }
  void TearDown() override { fs::remove_all(root); }

  Answer call(const std::string& command, Json args, std::string label = "main") {
    Answer answer;
    Invoke invoke{command, std::move(args), std::move(label), app,
                  std::make_shared<InvokeReply>([&answer](bool success, OrderedJson value) {
                    answer.called = true;
                    answer.success = success;
                    answer.value = std::move(value);
                  })};
    dispatch_invoke([](Invoke&) { return false; }, std::move(invoke));
    return answer;
  }
  Answer save_as(const fs::path& chosen, const std::string& label = "main") {
    dialogs->chosen_path = chosen;
    return call("plugin:dialog|save", Json{{"options", {{"defaultPath", "export.txt"}}}}, label);
  }
  Answer write(const fs::path& path, const std::string& contents, const std::string& label = "main") {
    return call("plugin:fs|write_text_file", Json{{"path", path.string()}, {"contents", contents}}, label);
  }

  fs::path root;
  std::shared_ptr<App> app;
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
