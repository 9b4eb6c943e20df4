/*
 * Runs the download and installation of the llama-server release and the model against a local
 * HTTP server and a temporary data folder. An install fetches the archive, compares its SHA-256
 * with the configured one, unpacks the wanted files flat and leaves a marker holding the digest,
 * which llama_binary_ready later compares with the configuration. Most failure cases check two
 * things: the exact error text, and that no download, staging folder or unpacked file stays
 * behind. The download step is also called directly, for digests, progress events, stalls and size
 * limits.
 */
#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include "core/sha256.h"
#include "llm/llama_install.h"
#include "local_llm_test_support.h"

namespace quillora::llm {
namespace {

namespace fs = std::filesystem;
using namespace testing;

const std::string kProgram = "#!/bin/sh\necho fake\n";

// Of these entries three are to be installed: llama-server, libggml.so and libllama.so.1. The
// others each test one reason to be left out: an upper-case name, another program, a text file,
// and a symbolic link whose name alone would pass.
std::string release_zip() {
  return make_zip({{"build/", "", ZipEntry::Directory},
                   {"build/bin/llama-server", kProgram},
                   {"build/bin/libggml.so", "ggml"},
                   {"build/bin/libllama.so.1", "llama"},
                   {"build/bin/LIBBIG.SO", "upper"},
                   {"build/bin/llama-cli", "other program"},
                   {"LICENSE", "text"},
                   {"build/bin/libevil.so", "/etc/passwd", ZipEntry::Symlink}});
}

// Serves `body` at every path; `status` other than 200 answers that status.
struct Release {
  std::string body;
  int status = 200;
  // The handler captures this and reads body and status at each request, so a test may change them
  // after the server has started. As the last member, the server is destroyed first, while the
  // values its handler reads still exist.
  LocalHttpServer server{[this](const HttpRequestSeen&, HttpConnection& c) {
    test_support::respond(c, status, {}, status == 200 ? body : "nope");
  }};
};

struct InstallFixture : ::testing::Test {
  TempDir dir;
  EventRecorder events;
  LlamaServerConfig config;
  fs::path llm() const { return dir.path() / "quillora-llm"; }
  void SetUp() override { config.app_data_dir = dir.path(); }
  // `release` serves `zip`, the archive the build expects.
  void serve(Release& release, std::string zip) {
    // The digest is taken from release.body because zip has been moved from by then. Tests that
    // want a mismatch overwrite archive_sha256 after this call.
    release.body = std::move(zip);
    config.archive_url = release.server.origin() + "/llama.zip";
    config.archive_sha256 = sha256_hex(release.body);
  }
  // Whatever is left in the folder of the local model server.
  std::vector<std::string> left_behind() const {
    std::vector<std::string> left;
    // Throws if the folder does not exist, so the callers also rely on a failed install leaving
    // the folder itself in place.
    for (const auto& entry : fs::recursive_directory_iterator(llm())) left.push_back(entry.path().string());
    return left;
  }
};

TEST_F(InstallFixture, InstallsTheProgramAndLibrariesFlatWithModesAndMarker) {
  Release release;
  serve(release, release_zip());
  ASSERT_FALSE(llama_binary_ready(config));

  ASSERT_TRUE(install_llama_binary(config, &events));

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(llm())) names.push_back(entry.path().filename().string());
  // Directory order is unspecified, so the names are sorted before the exact comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".llama-server-installed", "libggml.so", "libllama.so.1", "llama-server"}));
  for (const char* name : {"llama-server", "libggml.so", "libllama.so.1"}) {
    // lstat does not follow links, so a library installed as a link would fail the S_ISREG check.
    struct stat st {};
    ASSERT_EQ(::lstat((llm() / name).c_str(), &st), 0) << name;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    EXPECT_EQ(st.st_mode & 0777, 0755u) << name;
  }
  EXPECT_EQ(read_text(llm() / "llama-server"), kProgram);
  EXPECT_EQ(read_text(llm() / ".llama-server-installed"), config.archive_sha256 + "\n");
  EXPECT_TRUE(llama_binary_ready(config));
  // A build that expects another archive does not take this one for installed.
  LlamaServerConfig other = config;
  // Sixty-four hex digits, so it is a well-formed digest that simply differs from the one in the
  // marker.
  other.archive_sha256 = std::string(64, 'a');
  EXPECT_FALSE(llama_binary_ready(other));
}

TEST_F(InstallFixture, AWrongDigestUnpacksNothing) {
  Release release;
  serve(release, release_zip());
  // Well formed but wrong, so the install gets as far as downloading and comparing. A malformed
  // value would give a different error.
  config.archive_sha256 = std::string(64, 'b');

  auto installed = install_llama_binary(config, &events);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message, "binary download SHA-256 mismatch: expected " + config.archive_sha256 +
                                           ", got " + sha256_hex(release.body));
  const auto left = left_behind();
  // The message is only built when the check fails, so front() is not called on the empty list.
  EXPECT_TRUE(left.empty()) << left.front();
  EXPECT_FALSE(llama_binary_ready(config));
}

// An entry failing mid-way (a damaged one) or an unsafe path: nothing is left, and the
// next run with a good archive installs it and clears the staging.
TEST_F(InstallFixture, ARefusedArchiveLeavesNothingBehindAndTheNextRunInstalls) {
  struct Case {
    const char* why;
    std::vector<ZipEntry> entries;
    std::string error;
  };
  const std::string damaged_library = "UNIQUE-LIBRARY-CONTENT";
  const Case cases[] = {
      {"damaged entry", {{"llama-server", kProgram}, {"libggml.so", damaged_library}}, "Failed to extract libggml.so: "},
      {"parent", {{"llama-server", kProgram}, {"../libggml.so", "x"}},
       "Failed to read zip: archive contains an unsafe path '../libggml.so'"},
      {"parent inside", {{"build/../../llama-server", kProgram}},
       "Failed to read zip: archive contains an unsafe path 'build/../../llama-server'"},
      {"absolute", {{"llama-server", kProgram}, {"/tmp/quillora-absolute/libggml.so", "x"}},
       "Failed to read zip: archive contains an unsafe path '/tmp/quillora-absolute/libggml.so'"},
      {"drive", {{"C:/bin/llama-server", kProgram}},
       "Failed to read zip: archive contains an unsafe path 'C:/bin/llama-server'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The previous case ended with a finished install, which would otherwise make the "nothing
    // left" check fail.
    fs::remove_all(llm());
    std::string zip = make_zip(c.entries);
    // Works on the raw bytes of the zip, so it depends on make_zip storing this entry
    // uncompressed; otherwise the text would not be found and the archive would stay intact. The
    // length is unchanged, so the offsets in the zip still hold.
    if (const auto at = zip.find(damaged_library); at != std::string::npos) zip[at] = 'X';  // CRC no longer matches
    Release release;
    // Called after the damage, so the expected digest matches the damaged bytes. The download
    // check passes and the fault is met while unpacking, which is the step under test.
    serve(release, std::move(zip));
    auto installed = install_llama_binary(config, &events);
    ASSERT_FALSE(installed);
    // Compares only the start of the message, because for the damaged entry more text follows
    // "Failed to extract libggml.so: ".
    EXPECT_EQ(installed.error().message.rfind(c.error, 0), 0u) << installed.error().message;
    // Neither the staging folder, nor the download, nor any unpacked file.
    const auto left = left_behind();
    EXPECT_TRUE(left.empty()) << left.front();
    EXPECT_FALSE(llama_binary_ready(config));

    // The same server now answers with the good archive, and the expected digest changes with it.
    serve(release, release_zip());
    ASSERT_TRUE(install_llama_binary(config, &events));
    EXPECT_FALSE(fs::exists(llm() / ".llama-server-staging"));
    EXPECT_FALSE(fs::exists(llm() / "llama-server-download.tmp"));
    EXPECT_TRUE(llama_binary_ready(config));
  }
  // One level above the install folder, where "../libggml.so" would land if it were resolved from
  // there.
  EXPECT_FALSE(fs::exists(dir.path() / "libggml.so"));
  EXPECT_FALSE(fs::exists("/tmp/quillora-absolute"));
}

TEST_F(InstallFixture, ANotFoundAnswerCreatesNoFile) {
  Release release;
  release.status = 404;
  const std::string url = release.server.origin() + "/missing.zip";
  config.archive_url = url;
  // A valid form is needed for the request to be sent at all, so that the 404 is what fails.
  config.archive_sha256 = std::string(64, 'c');
  auto installed = install_llama_binary(config, &events);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message, "HTTP 404 Not Found downloading " + url);
  EXPECT_FALSE(fs::exists(llm() / "llama-server-download.tmp"));
}

TEST_F(InstallFixture, DigestChecksOfTheModel) {
  Release release;
  release.body = "gguf bytes";
  const std::string digest = sha256_hex(release.body);
  std::string upper = digest;
  // The cast to unsigned char is required: toupper is undefined for a negative char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string expected;
    std::string error;  // empty: installed
  } cases[] = {
      {"  " + upper + " \n", ""},
      {std::string(64, 'd'), "model download SHA-256 mismatch: expected " + std::string(64, 'd') + ", got " + digest},
      {"   ", "model download is missing expected SHA-256"},
      {"xyz", "model download has an invalid expected SHA-256"},
  };
  const fs::path dest = llm() / "models" / "qwen3-0.6b-q4_k_m.gguf";
  for (const auto& c : cases) {
    fs::remove_all(llm());
    DownloadRequest request{release.server.origin() + "/m.gguf", c.expected, "model", kModelSizeHint, dest};
    auto done = download_with_progress(request, config, &events);
    EXPECT_EQ(done ? "" : done.error().message, c.error) << c.expected;
    // The final file exists exactly when the download succeeded; a failed check must not leave one
    // under the real name.
    EXPECT_EQ(fs::exists(dest), c.error.empty()) << c.expected;
    // The partial file takes the target's name with its last extension replaced, so only ".gguf"
    // becomes ".tmp" and the dot in "0.6b" stays.
    EXPECT_FALSE(fs::exists(llm() / "models" / "qwen3-0.6b-q4_k_m.tmp")) << c.expected;
  }
}

TEST_F(InstallFixture, ProgressEventsCountAgainstTheStatedLengthOrTheSizeHint) {
  // Five bytes over 2 MiB. Against its own stated length the finished body would be 100 percent,
  // but the events stop at 99. Against the 30 MB of the archive hint, 2 / 30 is 6.7 percent, cut
  // to 6.
  const std::string body(2 * 1024 * 1024 + 5, 'x');
  struct Case {
    bool states_length;
    std::string kind;
    std::string word;
    std::string total;
    int last_pct;
  } cases[] = {
      {true, "binary", "Moteur ", " MB / 2 MB", 99},
      {false, "binary", "Moteur ", " MB / 30 MB", 6},
      {true, "model", "Modèle ", " MB / 2 MB", 99},
  };
  for (const auto& c : cases) {
    LocalHttpServer server([&](const HttpRequestSeen&, HttpConnection& conn) {
      // This branch states the length; the one below sends the head without it, so the total has
      // to come from the size hint.
      if (c.states_length) return test_support::respond(conn, 200, {}, body);
      conn.send_head(200, {});
      conn.send(body);
    });
    EventRecorder seen;
    fs::remove_all(llm());
    DownloadRequest request{server.origin() + "/f", sha256_hex(body), c.kind,
                            c.kind == "model" ? kModelSizeHint : kArchiveSizeHint, llm() / "file.bin"};
    ASSERT_TRUE(download_with_progress(request, config, &seen)) << c.kind;
    auto payloads = seen.payloads("llm-setup-progress");
    ASSERT_FALSE(payloads.empty());
    int last = 0;
    for (const auto& p : payloads) {
      EXPECT_EQ(p["step"], c.kind);
      // Starting from 0, this demands strictly rising values: a repeated percentage must not send
      // a second event.
      EXPECT_GT(p["pct"].get<int>(), last);  // only changes, never 0
      EXPECT_LE(p["pct"].get<int>(), 99);
      last = p["pct"].get<int>();
      // Checks the order of the keys as well as their names. A JSON object that sorts its keys
      // would give label, pct, step and fail.
      EXPECT_EQ(std::vector<std::string>({"step", "pct", "label"}),
                (std::vector<std::string>{p.begin().key(), std::next(p.begin()).key(), std::next(p.begin(), 2).key()}));
    }
    EXPECT_EQ(payloads.back()["pct"], c.last_pct) << c.kind << c.states_length;
    for (const auto& p : payloads) {
      const std::string label = p["label"];
      EXPECT_EQ(label.rfind(c.word, 0), 0u) << label;
      EXPECT_TRUE(label.ends_with(c.total)) << label;
    }
  }
}

TEST_F(InstallFixture, AStalledTransferEndsByTheLowSpeedLimit) {
  LocalHttpServer server([](const HttpRequestSeen&, HttpConnection& conn) {
    // Promises 100000 bytes but sends eight, so the client keeps waiting for more.
    conn.send_head(200, {{"Content-Length", "100000"}});
    conn.send("a little");
    // Holds the connection open. If it closed at once, the transfer would end for that reason and
    // the low-speed limit would not be tested. The limit of one second is reached long before
    // these 20.
    conn.wait_for_close(std::chrono::seconds(20));
  });
  config.low_speed_time = std::chrono::seconds(1);
  DownloadRequest request{server.origin() + "/f", std::string(64, 'e'), "model", kModelSizeHint, llm() / "m.gguf"};
  auto done = download_with_progress(request, config, &events);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message.rfind("Stream error: ", 0), 0u) << done.error().message;
  EXPECT_FALSE(fs::exists(llm() / "m.tmp"));
  EXPECT_FALSE(fs::exists(llm() / "m.gguf"));
}

TEST_F(InstallFixture, ABodyPastItsBoundFailsInTheInstallsWords) {
  // How a bound ends a transfer (a stated length, a body that never ends) is tested with
  // download_verified.
  Release release;
  release.body = "gguf bytes";
  const fs::path dest = llm() / "models" / "m.gguf";
  // The last value, 4, is the size limit, and the body has ten bytes. The digest is the right one,
  // so only the size can cause the refusal.
  DownloadRequest request{release.server.origin() + "/m.gguf", sha256_hex(release.body), "model", kModelSizeHint,
                          dest, 4};
  auto done = download_with_progress(request, config, &events);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, "model download is larger than the 4 bytes expected: " + request.url);
  EXPECT_FALSE(fs::exists(llm() / "models" / "m.tmp"));
  EXPECT_FALSE(fs::exists(dest));
}

// The name is matched with case. "libllama.so.1.2" shows that a version may follow ".so", and
// "lib.so" that something must stand between "lib" and ".so".
TEST(ArchiveEntries, OnlyTheProgramAndSharedLibrariesAreKept) {
  struct Case {
    const char* name;
    bool kept;
  } cases[] = {{"llama-server", true},   {"libggml.so", true},  {"libllama.so.1.2", true}, {"llama-server.exe", false},
               {"ggml.dll", false},      {"LIBX.SO", false},    {"lib.so", false},         {"README.md", false},
               {"llama-cli", false},     {"libfoo.a", false}};
  for (const auto& c : cases) EXPECT_EQ(keeps_archive_entry(c.name), c.kept) << c.name;
}

}  // namespace
}  // namespace quillora::llm
