/*
 * Checks the export and import commands against a real folder tree: how the user's folders are
 * found, which paths a command accepts, what the settings export holds, what an import takes over,
 * and how the support zip is built. The ExportPaths fixture writes a user-dirs file into the rig's
 * home, so the accepted folders come from files on disk; SupportPackage extends it with a log
 * folder. The path tests call validate_json_path directly, while the command tests go by name
 * through the rig and then look at the disk, the settings and the fake credential store. Error
 * texts are compared word for word or by prefix, so rewording a message in the commands means
 * changing it here too.
 */
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include <gtest/gtest.h>

#include "commands/export_commands.h"
#include "commands/export_paths.h"
#include "commands_rig.h"
#include "platform/user_dirs.h"
#include "settings/defaults.h"
#include "settings/settings_export.h"

namespace quillora::commands {
namespace {

namespace fs = std::filesystem;
using settings::AppSettings;
using testing::CommandsRig;

// Bytes come back unchanged. A file that cannot be opened gives an empty string and no failure, so
// a check that some text is absent should be paired with one that proves the file has content.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
// The stream is a temporary, so the file is flushed and closed when the statement ends and the
// next line can already read it. An existing file is truncated, which lets a test reuse one name
// for several contents.
void write_text(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// The parser takes the bare name DOCUMENTS and looks for XDG_DOCUMENTS_DIR. The home folder is
// passed in, so no real environment is needed.
TEST(UserDirs, TheFileTheDesktopWrites) {
  const fs::path home = "/home/u";
  struct Case {
    std::string text;
    // Empty when the text has no usable line for the folder, whether the line is missing,
    // commented out or malformed.
    std::optional<fs::path> documents;
  };
  // A value counts when it is quoted, closed, and either absolute or begun with $HOME: with home
  // /home/u, "$HOME/Docs" becomes /home/u/Docs, while relative/docs gives nothing. Blanks around
  // the name and the equals sign and a trailing carriage return are tolerated. The slash at the
  // end of /srv/docs/ matters in the comparison, because fs::path treats a path with a final slash
  // as different from one without.
  const std::vector<Case> cases = {
      {"XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", "/home/u/Docs"},
      {"# comment\n  XDG_DOCUMENTS_DIR = \"/srv/docs/\"\r\n", "/srv/docs/"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/a\"\nXDG_DOCUMENTS_DIR=\"$HOME/b\"\n", "/home/u/b"},  // the last line wins
      {"XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"", "/home/u/My \"Docs\""},
      {"XDG_DOCUMENTS_DIR=\"relative/docs\"", std::nullopt},
      {"XDG_DOCUMENTS_DIR=$HOME/unquoted", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"$HOME/unclosed", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"", std::nullopt},
      {"#XDG_DOCUMENTS_DIR=\"$HOME/Docs\"", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"$HOME\"", "/home/u"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::parse_user_dirs(c.text, "DOCUMENTS", home), c.documents) << c.text;
}

// A home with Documents and Downloads, the Desktop set to the home folder itself.
class ExportPaths : public ::testing::Test {
 protected:
  // The rig is a member and so already built here, which gives the body a home folder to write
  // into.
  ExportPaths() {
    fs::create_directories(rig_.home() / ".config");
    // The Desktop value ends in a slash, so its text differs from the home path, and the root list
    // still has to recognise it as the home folder. Downloads is named here but not created.
    write_text(rig_.home() / ".config/user-dirs.dirs",
               "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
               "XDG_DESKTOP_DIR=\"$HOME/\"\n");
    fs::create_directories(docs());
    // Shares its first letters with Documents, so a containment check that compared plain text
    // prefixes instead of whole path components would let it through.
    fs::create_directories(rig_.home() / "Documents2");
    // Lies in a temporary folder of its own, apart from the rig's home, and serves as the place
    // links lead to.
    fs::create_directories(outside_.path() / "elsewhere");
  }
  fs::path docs() const { return rig_.home() / "Documents"; }
  // The same folder with its links resolved. Accepted paths and the special-file messages use this
  // form, which differs from docs() when the temporary folder is itself reached through a link.
  // The result is dereferenced unchecked, so Documents must exist.
  fs::path real_docs() const { return *canonical_path(docs()); }

  CommandsRig rig_;
  test_support::TempDir outside_;
};

// Five places are candidates: app data, config, Downloads, Documents and Desktop. Desktop points
// at the home folder here and drops out, since accepting it would open the whole home to exports,
// which leaves four.
TEST_F(ExportPaths, RootsInOrderWithoutTheUnsetAndTheHomeFolder) {
  const auto roots = writable_export_roots();
  // Stops the test on a wrong count, because the indexing below would otherwise read past the end
  // of the vector.
  ASSERT_EQ(roots.size(), 4u);
  EXPECT_EQ(roots[0], rig_.data_dir());
  EXPECT_EQ(roots[1], rig_.home() / ".config/com.quillora.desktop");
  EXPECT_EQ(roots[2], rig_.home() / "Downloads");  // listed although it does not exist
  EXPECT_EQ(roots[3], docs());
}

// The checks run in a fixed order and the first one that fails supplies the message. The label is
// put into each text, so one validator serves several commands.
TEST_F(ExportPaths, TheRulesInTheirOrder) {
  const std::string d = docs().string();
  const std::string label = "settings import";
  struct Case {
    std::string text;
    PathMode mode;
    std::string error;  // empty: accepted
  };
  write_text(docs() / "ok.json", "{}");
  // These two files sit on either side of the limit: 262144 bytes pass and 262145 are refused, so
  // the limit itself is still allowed. They hold nothing but blanks, which is not JSON, and the
  // first is accepted all the same: the validator judges path, kind and size, not content.
  write_text(docs() / "exact.json", std::string(262144, ' '));
  write_text(docs() / "over.json", std::string(262145, ' '));
  // The name satisfies the suffix rule, so the refusal has to come from the later check of what
  // the path points to.
  fs::create_directories(docs() / "folder.json");
  // Relative x.JSON breaks two rules and reports the absolute one, which fixes their order. Read
  // resolves the whole path, so absent.json fails by its own name; Write resolves the parent, so
  // new.json passes and missing/new.json fails naming the folder. The name .json has no extension
  // by the usual path rules. The row with many `..` steps climbs far above Documents, and at the
  // root a further step stays there, so the parent exists but lies outside the roots.
  const std::vector<Case> cases = {
      {" \t ", PathMode::Read, "Missing path for settings import"},
      {"Documents/x.json", PathMode::Read, "Path for settings import must be absolute"},
      {"x.JSON", PathMode::Read, "Path for settings import must be absolute"},
      {d + "/x.JSON", PathMode::Read, "Path for settings import must point to a .json file"},
      {d + "/.json", PathMode::Read, "Path for settings import must point to a .json file"},
      {d + "/x.json.bak", PathMode::Read, "Path for settings import must point to a .json file"},
      {d + "/json", PathMode::Read, "Path for settings import must point to a .json file"},
      {d + "/..", PathMode::Read, "Path for settings import must point to a .json file"},
      {"  " + d + "/ok.json\t", PathMode::Read, ""},
      {d + "/new.json", PathMode::Write, ""},
      {d + "/missing/new.json", PathMode::Write,
       "Failed to resolve parent directory for settings import '" + d + "/missing': No such file or directory (os error 2)"},
      {d + "/absent.json", PathMode::Read,
       "Failed to resolve path for settings import '" + d + "/absent.json': No such file or directory (os error 2)"},
      {d + "/../../../../../../../../tmp.json", PathMode::Write,
       "Path for settings import must stay inside app data, config, Downloads, Documents, or Desktop"},
      {rig_.home().string() + "/Documents2/x.json", PathMode::Write,
       "Path for settings import must stay inside app data, config, Downloads, Documents, or Desktop"},
      {d + "/folder.json", PathMode::Read, "Path for settings import must point to a file"},
      {d + "/exact.json", PathMode::Read, ""},
      {d + "/over.json", PathMode::Read, "JSON file for settings import exceeds the 262144 byte limit"},
  };
  for (const auto& c : cases) {
    auto result = validate_json_path(c.text, c.mode, label);
    if (c.error.empty()) {
      // The streamed part is evaluated only when the expectation fails, so error() is not called
      // on a result that holds a path.
      EXPECT_TRUE(result) << c.text << ": " << result.error().message;
    } else {
      // Has to be an assertion, because the next line reads the error and there is none in an
      // accepted result.
      ASSERT_FALSE(result) << c.text;
      EXPECT_EQ(result.error().message, c.error) << c.text;
    }
  }
  // For a file that does not exist yet the answer is the resolved parent joined with the name as
  // given.
  EXPECT_EQ(*validate_json_path(d + "/new.json", PathMode::Write, label), real_docs() / "new.json");
}

// Containment is judged on the resolved path, not on the text. Written as
// Documents/link/secret.json the first path looks as if it were inside, but it resolves to
// elsewhere/secret.json in the other temporary folder.
TEST_F(ExportPaths, LinksLeadingOutsideAreRefusedWhereTheyAreResolved) {
  const std::string outside_error =
      "Path for diagnostics export must stay inside app data, config, Downloads, Documents, or Desktop";
  // The target has to exist: otherwise resolving would fail first and the message would be about a
  // missing file instead of the place.
  write_text(outside_.path() / "elsewhere/secret.json", "{}");
  fs::create_directory_symlink(outside_.path() / "elsewhere", docs() / "link");
  fs::create_symlink(outside_.path() / "elsewhere/secret.json", docs() / "file-link.json");
  // Covers a link in the middle of a path, a link as the file itself, and a link as the parent of
  // a file still to be written. In the last case new.json does not exist, and the refusal comes
  // from resolving its parent.
  for (auto [path, mode] : {std::pair{docs() / "link/secret.json", PathMode::Read},
                            std::pair{docs() / "file-link.json", PathMode::Read},
                            std::pair{docs() / "link/new.json", PathMode::Write}}) {
    auto result = validate_json_path(path.string(), mode, "diagnostics export");
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error().message, outside_error);
  }
  // In write mode the file name itself is not resolved.
  EXPECT_TRUE(validate_json_path((docs() / "file-link.json").string(), PathMode::Write, "diagnostics export"));
}

// Follows one set of settings out to a file and back in, with real keys in the credential store so
// that their absence from the file means something.
TEST_F(ExportPaths, ExportWritesNoSecretAndReplacesALinkAtTheName) {
  // The entry name is a fixed prefix followed by the provider id, and the id is what appears as
  // the member name in the exported key maps.
  rig_.credentials->put(settings::kCredentialService, "settings.post_process_api_key.quillora-cloud", "sk-cloud-SECRET");
  rig_.credentials->put(settings::kCredentialService, "settings.cloud_transcription_api_key.groq", "gsk-SECRET");
  const auto scripts = rig_.data_dir() / "external-scripts";
  // Two changes with opposite fates: the script path must be exported as null, and the debug
  // switch must survive the round trip.
  ASSERT_TRUE(rig_.store->update_settings([&](AppSettings& s) {
    s.external_script_path = (scripts / "paste.sh").string();
    s.debug_mode = true;
  }));
  // A link at the name: replaced by the export, its target left alone.
  write_text(outside_.path() / "target.txt", "keep me");
  fs::create_symlink(outside_.path() / "target.txt", docs() / "settings.json");

  // Exporting must not write through the link. The two checks below separate the outcomes: a
  // changed target would mean the link was followed, and a link still at the name would mean it
  // was not replaced.
  rig_.ok_value("export_settings", {{"path", (docs() / "settings.json").string()}});
  EXPECT_EQ(read_text(outside_.path() / "target.txt"), "keep me");
  EXPECT_FALSE(fs::is_symlink(docs() / "settings.json"));
  struct stat info {};
  ASSERT_EQ(::stat((docs() / "settings.json").c_str(), &info), 0);
  // The mask strips the file type bits from the mode and leaves the permissions. 0600 lets the
  // owner alone read the exported settings.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const std::string text = read_text(docs() / "settings.json");
  // Both stored keys contain this word, so one search covers them. The next two lines show that
  // the provider ids stay in the file with blank values, which also proves the file was written.
  EXPECT_EQ(text.find("SECRET"), std::string::npos);
  EXPECT_NE(text.find("\"quillora-cloud\": \"\""), std::string::npos);
  EXPECT_NE(text.find("\"groq\": \"\""), std::string::npos);
  EXPECT_NE(text.find("\"external_script_path\": null"), std::string::npos);
  EXPECT_NE(text.back(), '\n');

  // Round trip: everything but the script path comes back, the keys stay where they were.
  ASSERT_TRUE(rig_.store->update_settings([](AppSettings& s) { s = settings::build_default_settings(); }));
  // Counted just before the import, so a later difference can come only from the import itself.
  const size_t writes = rig_.credentials->calls(platform::FakeCredentialStore::Operation::write);
  rig_.ok_value("import_settings", {{"path", (docs() / "settings.json").string()}});
  EXPECT_TRUE(rig_.settings().debug_mode);
  EXPECT_EQ(rig_.settings().external_script_path, std::nullopt);
  // The exported file carries blank strings for the keys. Had the import passed those on to the
  // store, the user's saved keys would have been overwritten or lost.
  EXPECT_EQ(rig_.credentials->calls(platform::FakeCredentialStore::Operation::write), writes);
  EXPECT_EQ(rig_.secret("settings.post_process_api_key.quillora-cloud"), "sk-cloud-SECRET");
}

// A named pipe, a socket or a folder at the name a page gives is refused at once by every
// command that takes a path, naming it, and stays as it was; a link at an export's name
// is replaced as ever, and a link to a device is outside the user's folders.
TEST_F(ExportPaths, SpecialFilesAreRefusedAtOnceByEveryCommandThatTakesAPath) {
  // The refusals name the resolved path, so the expected texts are built from this form, while the
  // commands receive the path under docs().
  const fs::path real = real_docs();
  // A plain open of a named pipe waits for the other end, and nobody opens it here. A command that
  // opened the file before looking at its kind would hang instead of answering.
  ASSERT_EQ(::mkfifo((docs() / "pipe.json").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((docs() / "pipe.zip").c_str(), 0600), 0);
  fs::create_directory(docs() / "folder.json");
  // Reading this device never reaches an end. The link resolves to /dev/zero, outside the roots,
  // so the place rule refuses it before the file kind matters.
  fs::create_symlink("/dev/zero", docs() / "zero.json");
  // The target gone.json is not created. An import fails to resolve the link, while an export
  // resolves just the parent folder and puts a regular file at the name.
  fs::create_symlink(docs() / "gone.json", docs() / "dangling.json");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (docs() / "socket.json").string();
  // The address holds a fixed array for the path. Strictly less leaves room for the closing zero,
  // which is already there because the structure was zero-initialised. An unusually long temporary
  // folder fails here instead of overrunning the array in the copy.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
  // Binding is what creates the socket file on disk; neither listening nor connecting is needed.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string outside = "must stay inside app data, config, Downloads, Documents, or Desktop";
  struct Case {
    std::string command;
    std::string file;
    std::string error;  // empty: written
  };
  // The expected texts are prefixes, so a row may stop before the system's own wording. Order
  // matters for dangling.json: its import row needs the link still dangling, and the export in the
  // last row turns it into a regular file.
  const std::vector<Case> cases = {
      {"import_settings", "pipe.json",
       "Path for settings import must point to a regular file: '" + (real / "pipe.json").string() + "' is a named pipe"},
      {"import_settings", "socket.json",
       "Path for settings import must point to a regular file: '" + (real / "socket.json").string() + "' is a socket"},
      {"import_settings", "folder.json", "Path for settings import must point to a file"},
      {"import_settings", "zero.json", "Path for settings import " + outside},
      {"import_settings", "dangling.json", "Failed to resolve path for settings import"},
      {"export_settings", "pipe.json",
       "Path for settings export must point to a regular file: '" + (real / "pipe.json").string() + "' is a named pipe"},
      {"export_settings", "socket.json",
       "Path for settings export must point to a regular file: '" + (real / "socket.json").string() + "' is a socket"},
      {"export_settings", "folder.json", "Path for settings export must point to a file"},
      {"export_runtime_diagnostics", "pipe.json",
       "Path for diagnostics export must point to a regular file: '" + (real / "pipe.json").string() +
           "' is a named pipe"},
      {"export_support_package", "pipe.zip",
       "Path for support package export must point to a regular file: '" + (real / "pipe.zip").string() +
           "' is a named pipe"},
      {"export_settings", "dangling.json", ""},
  };
  const AppSettings before = rig_.settings();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.file);
    nlohmann::json args{{"path", (docs() / c.file).string()}};
    // This command takes the report as a second argument. Without it the call could fail on its
    // arguments instead of on the path.
    if (c.command == "export_support_package") args["supportReport"] = "";
    if (c.error.empty()) {
      rig_.ok_value(c.command, args);
      continue;
    }
    const std::string error = rig_.error(c.command, args);
    EXPECT_TRUE(error.starts_with(c.error)) << error;
  }
  // Several rows are refused imports, and none of them may have changed a setting. The successful
  // export at the end must not change one either.
  EXPECT_EQ(rig_.settings(), before);
  struct stat info {};
  // lstat looks at the name itself without opening it, so it reports the pipe and cannot block.
  ASSERT_EQ(::lstat((docs() / "pipe.json").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  // symlink_status does not follow links. Plain status would also report a regular file if the
  // export had written through the link and created gone.json.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(docs() / "dangling.json")));
  ::close(sock);
}

// An import either takes effect as a whole or leaves the settings as they were, wherever the file
// turns out to be wrong.
TEST_F(ExportPaths, ImportRefusalsLeaveTheSettingsAlone) {
  // Moves one setting off its default, so an import that fell back to defaults before failing
  // would show in the comparison.
  ASSERT_TRUE(rig_.store->update_settings([](AppSettings& s) { s.debug_mode = true; }));
  const AppSettings before = rig_.settings();
  // Left without its closing brace so that rows can append members. Its three members are enough
  // for a file to be accepted once the brace is added.
  const std::string minimal = R"({"bindings": {}, "push_to_talk": true, "audio_feedback": false)";
  struct Case {
    std::string text;
    std::string error_start;
  };
  // The rows fail at different stages: a missing field, a repeated one, a byte order mark before
  // the brace, text after the closing brace, and a byte that cannot occur in UTF-8. The last is
  // reported as a read failure and not as invalid settings, so the encoding is checked before the
  // parsing.
  const std::vector<Case> cases = {
      {R"({"push_to_talk": true, "audio_feedback": false})", "Invalid settings file: missing field `bindings`"},
      {minimal + R"(, "debug_mode": true, "debug_mode": false})", "Invalid settings file: duplicate field `debug_mode`"},
      {"\xEF\xBB\xBF" + minimal + "}", "Invalid settings file: "},
      {minimal + "} x", "Invalid settings file: "},
      {minimal + ", \"selected_language\": \"\xff\"}", "Failed to read file: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    write_text(docs() / "in.json", c.text);
    const std::string error = rig_.error("import_settings", {{"path", (docs() / "in.json").string()}});
    EXPECT_TRUE(error.starts_with(c.error_start)) << c.text << " -> " << error;
  }
  EXPECT_EQ(rig_.settings(), before);

  // Minimal, with an unknown member and keys in it: accepted, the keys reach no store.
  write_text(docs() / "in.json",
             minimal + R"(, "no_such_member": 1, "post_process_api_keys": {"quillora-cloud": "sk-FROM-FILE"},
                 "cloud_transcription_api_keys": {"groq": "gsk-FROM-FILE"}})");
  // Unlike an exported file, this one carries real key texts. They must be dropped rather than
  // refused, so the import succeeds.
  rig_.ok_value("import_settings", {{"path", (docs() / "in.json").string()}});
  const AppSettings after = rig_.settings();
  EXPECT_TRUE(after.push_to_talk);
  EXPECT_FALSE(after.debug_mode);  // every other member at its default
  // Counts over the whole test, so it also covers the refused imports above.
  EXPECT_EQ(rig_.credentials->calls(platform::FakeCredentialStore::Operation::write), 0u);
  // The settings file on disk is searched as well, since the settings in memory could look blank
  // while the saved text held a key.
  EXPECT_EQ(read_text(rig_.settings_dir() / "settings_store.json").find("FROM-FILE"), std::string::npos);
  for (const auto& [id, key] : after.post_process_api_keys) EXPECT_EQ(key, "") << id;
}

// A page learns that a key is configured but not its text. Both the plain read and the reset
// answer with this view, and the mark still appears after the reset, so resetting settings does
// not remove stored keys.
TEST_F(ExportPaths, PublicViewAndResetMaskConfiguredKeys) {
  // Blanks around a key do not keep it from being masked. A value of blanks alone, as in the next
  // line, does not count as configured and is passed through as it is.
  rig_.credentials->put(settings::kCredentialService, "settings.post_process_api_key.quillora-cloud", " sk-1 ");
  rig_.credentials->put(settings::kCredentialService, "settings.cloud_transcription_api_key.groq", "   ");
  for (const char* command : {"get_app_settings", "reset_all_settings"}) {
    const OrderedJson view = rig_.ok_value(command);
    EXPECT_EQ(view["post_process_api_keys"]["quillora-cloud"], "__configured__") << command;
    EXPECT_EQ(view["cloud_transcription_api_keys"]["groq"], "   ") << command;
    EXPECT_EQ(view.dump().find("sk-1"), std::string::npos);
  }
  // Comes after the loop because the reset in it has to save successfully.
  rig_.break_settings_saves();
  EXPECT_TRUE(rig_.error("reset_all_settings").starts_with("Failed to save settings: "));
}

// --- the support package --------------------------------------------------------------

struct ZipEntry {
  std::string name;
  // Raw values from the central directory. Date and time are in the packed DOS form, and the high
  // byte of made_by names the system whose attribute rules apply.
  uint16_t method, time, date, made_by;
  // For entries made on Unix the upper 16 bits hold the file mode.
  uint32_t external;
  // Set when the extra data contains the field with id 0x0001, which marks the 64-bit size
  // extension.
  bool zip64;
  std::string content;
};

// Zip numbers are stored low byte first: the bytes 21 00 give 0x0021. Each char is converted to
// unsigned before use, because a signed char of 0x80 or more would otherwise spread its sign into
// the upper bits. The caller must make sure that at + 1 lies inside the string.
uint16_t u16(const std::string& b, size_t at) { return static_cast<uint16_t>(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); }
// The upper half is widened before the shift. A mode of 0100644 is 0x81A4, and shifting that by 16
// as a plain int would overflow.
uint32_t u32(const std::string& b, size_t at) { return u16(b, at) | static_cast<uint32_t>(u16(b, at + 2)) << 16; }

// The central directory's records, and each entry's content as libarchive reads it.
std::vector<ZipEntry> read_zip(const fs::path& path) {
  const std::string bytes = read_text(path);
  std::vector<ZipEntry> entries;
  // Central records are found by their signature and not through the end record. The search
  // resumes four bytes on, so the same record is not matched twice.
  for (size_t at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4)) {
    ZipEntry e;
    e.made_by = u16(bytes, at + 4);
    e.method = u16(bytes, at + 10);
    e.time = u16(bytes, at + 12);
    e.date = u16(bytes, at + 14);
    // A record has 46 fixed bytes, then the name, then the extra data, so both lengths are needed
    // to find where each part begins and ends.
    const uint16_t name_len = u16(bytes, at + 28), extra_len = u16(bytes, at + 30);
    e.external = u32(bytes, at + 38);
    e.name = bytes.substr(at + 46, name_len);
    e.zip64 = false;
    // Extra data is a run of fields, each with a two-byte id, a two-byte size and then its data. A
    // field with 5 data bytes therefore moves x on by 9. The condition makes sure a whole field
    // header is left before it is read.
    for (size_t x = at + 46 + name_len; x + 4 <= at + 46 + name_len + extra_len; x += 4 + u16(bytes, x + 2))
      e.zip64 |= u16(bytes, x) == 0x0001;
    entries.push_back(e);
  }
  // A second, independent reading: libarchive must be able to open and unpack what the export
  // wrote, and its contents complete the records collected above.
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  EXPECT_EQ(archive_read_open_filename(a, path.c_str(), 8192), ARCHIVE_OK);
  archive_entry* entry = nullptr;
  // Entries are paired with the records by position, so both readings must list them in the same
  // order. The name check inside reports it when they do not.
  for (size_t i = 0; archive_read_next_header(a, &entry) == ARCHIVE_OK; ++i) {
    char buffer[4096];
    std::string content;
    // The read returns zero at the end of an entry and a negative value on an error. Both end the
    // loop, so a damaged entry shows up as shortened content.
    for (la_ssize_t n; (n = archive_read_data(a, buffer, sizeof buffer)) > 0;) content.append(buffer, size_t(n));
    if (i < entries.size()) {
      EXPECT_EQ(entries[i].name, archive_entry_pathname(entry));
      entries[i].content = content;
    }
  }
  archive_read_free(a);
  return entries;
}

// Inherits the accepted folders, so an archive written to Documents passes the path rules, and
// adds the logs the package collects.
class SupportPackage : public ExportPaths {
 protected:
  // The set-up sits here and not in a constructor because the ASSERT macros return from the
  // function, which a constructor does not allow.
  void SetUp() override {
    fs::create_directories(logs());
    // Seven log files with distinct times, a folder and a link: the five newest files go in.
    for (int i = 0; i < 7; ++i) {
      const fs::path file = logs() / ("quillora-" + std::to_string(i) + ".log");
      write_text(file, "log line " + std::to_string(i) + "\n");
      // Sets each time explicitly, a minute apart, because files written in quick succession could
      // share one. File 6 gets 1'700'000'360 and is the newest; files 0 and 1 are the two left out
      // when five are taken.
      const struct timespec times[2] = {{1'700'000'000 + i * 60, 0}, {1'700'000'000 + i * 60, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    }
    fs::create_directories(logs() / "old");
    // The link is created now, so its own time is later than those of the logs. If links were
    // counted by that time it would come first in the package.
    fs::create_symlink(logs() / "quillora-0.log", logs() / "zz-link.log");
  }
  fs::path logs() const { return rig_.data_dir() / "logs"; }
};

// Exports the same package in two time zones and expects the same entry attributes, so the archive
// does not reveal or depend on the local clock.
TEST_F(SupportPackage, EntriesAttributesAndNoSecretUnderTwoTimeZones) {
  rig_.credentials->put(settings::kCredentialService, "settings.post_process_api_key.quillora-cloud", "sk-SECRET");
  const char* saved_tz = std::getenv("TZ");
  // Copied before the first setenv, which may invalidate the pointer from getenv. Afterwards the
  // pointer serves just to tell whether the variable was set at all.
  const std::string previous = saved_tz ? saved_tz : "";
  for (const char* zone : {"UTC0", "JST-9"}) {
    ::setenv("TZ", zone, 1);
    ::tzset();
    const fs::path target = docs() / (std::string("support-") + zone + ".zip");
    // The accented letter takes two bytes in UTF-8. The report has to come back byte for byte,
    // line break included.
    rig_.ok_value("export_support_package", {{"path", target.string()}, {"supportReport", "héllo\nreport"}});
    const auto entries = read_zip(target);
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    // Fixed entries come first, then the logs from newest to oldest. The checks by index below
    // rely on this order.
    EXPECT_EQ(names, (std::vector<std::string>{"diagnostics/runtime-diagnostics.json", "support/support-report.txt",
                                               "diagnostics/public-settings.json", "logs/quillora-6.log",
                                               "logs/quillora-5.log", "logs/quillora-4.log", "logs/quillora-3.log",
                                               "logs/quillora-2.log"}))
        << zone;
    for (const auto& e : entries) {
      EXPECT_EQ(e.method, 8) << e.name;
      // In the DOS form 0x0021 is day 1, month 1, year 0 counted from 1980, and a time of 0 is
      // midnight. DOS times carry no zone, so a stamp converted through local time would differ by
      // nine hours between the two runs.
      EXPECT_EQ(e.date, 0x0021) << e.name << " in " << zone;
      EXPECT_EQ(e.time, 0) << e.name << " in " << zone;
      // A regular file, readable by all and writable by its owner, whatever the mode of the source
      // file was.
      EXPECT_EQ(e.external >> 16, 0100644u) << e.name;
      EXPECT_EQ(e.made_by >> 8, 3) << e.name;  // Unix
      EXPECT_FALSE(e.zip64) << e.name;
      EXPECT_EQ(e.content.find("sk-SECRET"), std::string::npos) << e.name;
    }
    EXPECT_EQ(entries[1].content, "héllo\nreport");
    EXPECT_NE(entries[2].content.find("\"quillora-cloud\": \"__configured__\""), std::string::npos);
    EXPECT_EQ(entries[3].content, "log line 6\n");
  }
  ::setenv("TZ", previous.c_str(), 1);
  // An empty TZ is not the same as an unset one, so a variable that did not exist is removed
  // again. The setting belongs to the whole process and would otherwise reach tests that run
  // later.
  if (!saved_tz) ::unsetenv("TZ");
  ::tzset();
}

// A missing log is reported as an error, yet the archive is still finished, so what was packed
// before the failure stays readable.
TEST_F(SupportPackage, AFailedStepStillLeavesAClosedArchiveAtThePath) {
  // Built by hand so that one of the listed logs can be missing. The first log exists, which shows
  // that entries before the failure keep their content.
  SupportPackageContents contents{"{}", "report", "{}", {logs() / "quillora-6.log", logs() / "gone.log"}};
  const fs::path target = docs() / "partial.zip";
  auto written = write_support_package(real_docs() / "partial.zip", contents);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "Failed to open '" + (logs() / "gone.log").string() +
                                         "' for zip export: No such file or directory (os error 2)");
  const auto entries = read_zip(target);
  // Three fixed entries and two logs. The entry for gone.log was begun before its source failed to
  // open, so it is present but has no content.
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[3].content, "log line 6\n");
  EXPECT_EQ(entries[4].name, "logs/gone.log");
  EXPECT_EQ(entries[4].content, "");
  // No temporary is left beside it.
  for (const auto& e : fs::directory_iterator(docs())) EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos);
}

// The package follows the same folder rules as the JSON exports but asks for a .zip name, so a
// .json path inside Documents is refused.
TEST_F(SupportPackage, PathRulesAndDiagnosticsExport) {
  EXPECT_EQ(rig_.error("export_support_package", {{"path", (docs() / "x.json").string()}, {"supportReport", ""}}),
            "Path for support package export must point to a .zip file");
  EXPECT_EQ(rig_.error("export_runtime_diagnostics", {{"path", (outside_.path() / "d.json").string()}}),
            "Path for diagnostics export must stay inside app data, config, Downloads, Documents, or Desktop");
  // A refused path must not leave a file behind, not even an empty one.
  EXPECT_FALSE(fs::exists(outside_.path() / "d.json"));
  rig_.ok_value("export_runtime_diagnostics", {{"path", (docs() / "d.json").string()}});
  // An opening brace followed directly by a line break shows that the document is written indented
  // and not on one line.
  EXPECT_EQ(read_text(docs() / "d.json").substr(0, 2), "{\n");
}

}  // namespace
}  // namespace quillora::commands
