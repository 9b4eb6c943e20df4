/*
 * Runs ModelManager downloads against a local HTTP server and checks the files, events, settings
 * and requests they leave behind. A test describes the server's next answers in a Behaviour,
 * builds a manager through make with a catalog written for it, then calls download_model and looks
 * at the outcome. Changing the Behaviour between calls plays out dropped, stalled, resumed or
 * changed transfers on one partial file. The server's handler runs beside the test, so the
 * Behaviour they share is guarded by a mutex.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/sha256.h"
#include "model_test_support.h"
#include "models/model_manager.h"
#include "test_support/local_http_server.h"
#include "test_support/temp_dir.h"

namespace quillora::models {
namespace {

namespace fs = std::filesystem;
using test_support::HttpConnection;
using test_support::HttpRequestSeen;
using test_support::LocalHttpServer;
using testing::FakeSettings;
using testing::LogCapture;
using testing::read_text;
using test_support::EventRecorder;
using testing::write_text;

// The folder check goes by model id: for this one it asks for files such as the encoder, while the
// made-up ids in the layout test install with any content. Tests of that check must therefore use
// this id.
constexpr std::string_view kParakeet = "parakeet-tdt-0.6b-v3-multilingual";

// How the asset server answers the next requests.
struct Behaviour {
  // Holds the whole asset, also for a resumed request; the handler cuts the requested part out of
  // it.
  std::string body = {};
  // When false, a request with a range gets status 200 and the body from its first byte.
  bool honour_range = true;
  std::optional<std::string> etag = std::nullopt;
  bool state_length = true;
  // Any value but 0 wins over all other fields, the ETag included.
  int status = 0;  // answer this status with an empty body instead
  // Counted from the start of the bytes sent in this answer, not from the start of the asset. The
  // stated length stays that of the full answer, so the client can tell that bytes are missing.
  std::optional<size_t> close_after = std::nullopt;  // send this many body bytes, then hang up
  std::optional<size_t> stall_after = std::nullopt;  // send this many body bytes, then go quiet
  std::optional<uint64_t> stated_length = std::nullopt;  // state this length instead of the body's
  std::optional<uint64_t> stated_total = std::nullopt;   // state this Content-Range total instead
  bool endless = false;  // state no length and send the body again and again until the client hangs up
};

// What an endless body sends at most before the server gives up on the client.
constexpr uint64_t kEndlessCap = 64ull << 20;

// Fills the body from a generator with a fixed start value, so the same size gives the same bytes
// in every run, and a shorter body is a prefix of a longer one. The varied bytes matter: with a
// constant fill, a resume written at the wrong offset could still produce the right digest.
std::string sample_body(size_t size) {
  std::string body(size, '\0');
  uint32_t x = 12345;
  for (auto& c : body) {
    x = x * 1103515245u + 12345u;
    // The top byte is taken because the low bits of such a generator repeat after very few steps.
    c = static_cast<char>(x >> 24);
  }
  return body;
}

// Polls up to 1000 times with 10 ms between tries, so it gives up after roughly ten seconds and
// returns false. The caller has to check the result.
bool wait_until(const std::function<bool()>& condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Holds what the tests share: a temporary folder with the catalog and the data, the server, and
// the settings and events handed to each manager. A test may swap settings_, events_ or
// download_options_, but only before make, which passes on what they hold at that moment.
class ModelDownloadTest : public ::testing::Test {
 protected:
  ModelDownloadTest()
      : server_([this](const HttpRequestSeen& r, HttpConnection& c) { answer(r, c); }) {}

  // Applies to requests that arrive afterwards. An answer already under way goes on with the copy
  // it took at its start.
  void set_behaviour(Behaviour b) {
    std::lock_guard lock(mutex_);
    behaviour_ = std::move(b);
  }

  // Serves one request from the current Behaviour, whatever path is asked for. A test with several
  // models must therefore set the right body before each download. The checks run in a fixed
  // order: forced status, range, headers, then endless, stalled or cut body.
  void answer(const HttpRequestSeen& request, HttpConnection& c) {
    Behaviour b;
    {
      std::lock_guard lock(mutex_);
      // Copied so that the lock is released before anything is sent. A stalled answer can last
      // until the client hangs up, and holding the lock that long would block set_behaviour and
      // other requests.
      b = behaviour_;
    }
    if (b.status) {
      test_support::respond(c, b.status, {}, "");
      return;
    }
    size_t from = 0;
    auto range = request.header("range");
    int status = 200;
    if (range && b.honour_range) {
      // Skips the six characters of "bytes="; the number parser then stops at the dash, so
      // "bytes=1000-" gives 1000. Only this open-ended form is understood.
      from = std::stoull(range->substr(6));
      // An offset equal to the size is already past the last byte. This is what a client with a
      // complete partial file asks for.
      if (from >= b.body.size()) {
        test_support::respond(c, 416, {}, "");
        return;
      }
      status = 206;
    }
    const std::string body = b.body.substr(from);
    test_support::HeaderPairs headers;
    if (b.etag) headers.emplace_back("ETag", *b.etag);
    if (b.state_length && !b.endless) {
      // The length covers only the part sent: resuming a body of 200,000 bytes at 1000 states
      // 199,000.
      headers.emplace_back("Content-Length", std::to_string(b.stated_length.value_or(body.size())));
    }
    if (status == 206) {
      // The last position is inclusive, hence the minus one: a body of 100,000 bytes resumed at
      // 30,000 is stated as bytes 30000-99999/100000.
      headers.emplace_back("Content-Range",
                           "bytes " + std::to_string(from) + "-" + std::to_string(b.body.size() - 1) + "/" +
                               std::to_string(b.stated_total.value_or(b.body.size())));
    }
    if (!c.send_head(status, headers)) return;
    if (b.endless) {
      // The bytes sent are added up so that the test can tell how early the client hung up.
      endless_sent_ += c.send_until_closed(body, kEndlessCap);
      return;
    }
    if (b.stall_after) {
      c.send(body.substr(0, *b.stall_after));
      // Keeps the connection open with nothing more to send. The client must then end the transfer
      // by its own timeout or a cancel, since no closed connection tells it to.
      c.wait_for_close();
      return;
    }
    c.send(body.substr(0, b.close_after.value_or(body.size())));
  }

  static OrderedJson file_model(const std::string& id, const std::string& sha) {
    return {{"id", id},
            {"name", id},
            {"description", "d"},
            {"filename", id + ".bin"},
            {"asset_path", "/assets/" + id + ".bin"},
            {"expected_sha256", sha},
            {"size_mb", 1},
            {"is_directory", false},
            {"engine_type", "Parakeet"},
            {"accuracy_score", 0.5},
            {"speed_score", 0.5},
            {"supports_translation", false},
            {"is_recommended", false},
            {"supported_languages", {"en"}}};
  }
  static OrderedJson directory_model(const std::string& id, const std::string& sha) {
    // Starts from the file entry, then changes what makes it a folder model. The file name has no
    // archive suffix, because it names the installed folder, and the partial and extracting names
    // are built from it.
    OrderedJson m = file_model(id, sha);
    m["filename"] = id + "-dir";
    m["asset_path"] = id + ".tar.gz";
    m["is_directory"] = true;
    return m;
  }

  // Writes the catalog before creating the manager, which takes its models from that file. A
  // second call in one test replaces the catalog but keeps the data folder, so models and partial
  // files on disk carry over to the new manager.
  std::shared_ptr<ModelManager> make(const std::vector<OrderedJson>& models) {
    OrderedJson root = {{"version", 1}, {"language_sets", OrderedJson::object()}, {"models", models}};
    write_text(dir_.path() / "resources" / "model_catalog.json", root.dump());
    ModelManagerOptions options;
    options.app_data_dir = dir_.path() / "data";
    options.resource_dir = dir_.path() / "resources";
    options.asset_origin = server_.origin();
    options.download = download_options_;
    auto manager = ModelManager::create(settings_, events_, options);
    // An ASSERT cannot be used in a function that returns a value, so a failed creation is
    // recorded here and a null pointer is returned. The error is read only when the check fails.
    EXPECT_TRUE(manager.has_value()) << manager.error().message;
    return manager ? *manager : nullptr;
  }

  fs::path models_dir() const { return dir_.path() / "data" / "models"; }

  test_support::TempDir dir_;
  std::mutex mutex_;
  Behaviour behaviour_;
  std::atomic<uint64_t> endless_sent_{0};
  // Declared after the mutex, the Behaviour and the counter, so it is destroyed before them. Its
  // handler uses all three and must not outlive them.
  LocalHttpServer server_;
  // A stall is a transfer that moves nothing for a while: a slow answer of a loaded
  // machine is none (the stall test shortens the while).
  DownloadOptions download_options_{.connect_timeout = std::chrono::seconds(5),
                                    .low_speed_bytes_per_second = 1,
                                    .low_speed_time = std::chrono::seconds(60),
                                    .progress_interval = std::chrono::milliseconds(100)};
  std::shared_ptr<FakeSettings> settings_ = std::make_shared<FakeSettings>();
  std::shared_ptr<EventRecorder> events_ = std::make_shared<EventRecorder>();
};

// Follows one plain download through everything it should leave behind: the file, the flag, the
// selected model, a single request and the events.
TEST_F(ModelDownloadTest, FreshDownloadIsVerifiedPlacedReportedAndSelected) {
  const std::string body = sample_body(300'000);
  set_behaviour({.body = body});
  auto manager = make({file_model("m", sha256_hex(body))});
  auto outcome = manager->download_model("m");
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(*outcome, DownloadOutcome::Downloaded);
  EXPECT_EQ(read_text(models_dir() / "m.bin"), body);
  EXPECT_FALSE(fs::exists(models_dir() / "m.bin.partial"));
  EXPECT_TRUE(manager->get_model_info("m")->is_downloaded);
  EXPECT_EQ(settings_->read().selected_model, "m");

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/models/assets/m.bin");
  // With no partial file on disk, the request must ask for the whole asset.
  EXPECT_FALSE(requests[0].header("range").has_value());

  auto progress = events_->named(kEventDownloadProgress);
  // Only the first and last reports are certain. How many come between them depends on how many
  // 100 ms intervals the transfer takes.
  ASSERT_GE(progress.size(), 2u);
  // The dumped text is compared, so the order of the keys and the 0.0 written with its decimal are
  // part of the check.
  EXPECT_EQ(progress.front().payload.dump(), R"({"model_id":"m","downloaded":0,"total":300000,"percentage":0.0})");
  EXPECT_EQ(progress.back().payload.dump(), R"({"model_id":"m","downloaded":300000,"total":300000,"percentage":100.0})");
  auto complete = events_->named(kEventDownloadComplete);
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(complete[0].payload, "m");

  // A second call finds the model in place and asks nothing of the server.
  write_text(models_dir() / "m.bin.partial", "leftover");
  EXPECT_EQ(*manager->download_model("m"), DownloadOutcome::AlreadyPresent);
  EXPECT_EQ(server_.requests().size(), 1u);
  // The early return still has to clear away the partial file, which nothing would use any more.
  EXPECT_FALSE(fs::exists(models_dir() / "m.bin.partial"));
}

TEST_F(ModelDownloadTest, ResumesFromThePartialFileWithARange) {
  const std::string body = sample_body(200'000);
  set_behaviour({.body = body});
  auto manager = make({file_model("m", sha256_hex(body))});
  // The first 1000 bytes are genuine, so the joined file can match the digest only if the rest is
  // appended at exactly that point.
  write_text(models_dir() / "m.bin.partial", body.substr(0, 1000));
  LogCapture logs;
  auto outcome = manager->download_model("m");
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(read_text(models_dir() / "m.bin"), body);
  EXPECT_EQ(server_.requests().at(0).header("range"), "bytes=1000-");
  EXPECT_TRUE(logs.contains(log::Level::info, "Resuming download of model m from byte 1000"));
  auto first = events_->named(kEventDownloadProgress).front().payload;
  EXPECT_EQ(first["downloaded"], 1000);
  // The total is that of the whole asset, although this answer carries only 199,000 bytes.
  EXPECT_EQ(first["total"], 200'000);
}

TEST_F(ModelDownloadTest, ServerIgnoringTheRangeRestartsFromScratch) {
  const std::string body = sample_body(50'000);
  set_behaviour({.body = body, .honour_range = false});
  auto manager = make({file_model("m", sha256_hex(body))});
  // These bytes are not part of the asset. Had they been kept, or the new body appended to them,
  // the digest would not match.
  write_text(models_dir() / "m.bin.partial", "stale bytes of another version");
  LogCapture logs;
  auto outcome = manager->download_model("m");
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(read_text(models_dir() / "m.bin"), body);
  const auto requests = server_.requests();
  // The first answer has status 200 instead of 206, so its body does not start at the requested
  // offset. The manager asks again without a range rather than going on with that answer.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].header("range").has_value());
  EXPECT_FALSE(requests[1].header("range").has_value());
  EXPECT_TRUE(logs.contains(log::Level::warn, "Server doesn't support range requests for model m, restarting download"));
  EXPECT_EQ(events_->named(kEventDownloadProgress).back().payload["total"], 50'000);
}

TEST_F(ModelDownloadTest, EtagIsCheckedOnEveryAttemptBeforeAnyByteIsWritten) {
  const std::string body = sample_body(100'000);
  OrderedJson model = file_model("m", sha256_hex(body));
  // The quotation marks belong to the ETag itself and are part of what is compared.
  model["expected_etag"] = "\"v1\"";
  auto manager = make({model});

  // First attempt: the right version, but the connection drops half-way.
  set_behaviour({.body = body, .etag = "\"v1\"", .close_after = 40'000});
  auto dropped = manager->download_model("m");
  ASSERT_FALSE(dropped.has_value());
  // A dropped connection keeps what has arrived, so a later attempt can go on from byte 40,000.
  EXPECT_EQ(fs::file_size(models_dir() / "m.bin.partial"), 40'000u);
  EXPECT_FALSE(manager->get_model_info("m")->is_downloading);

  // The asset changed on the server: the resume is refused and the partial file is untouched.
  set_behaviour({.body = body, .etag = "  \"v2\""});
  auto changed = manager->download_model("m");
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error().message, "ETag mismatch for m: expected \"v1\", got \"v2\"");
  EXPECT_EQ(fs::file_size(models_dir() / "m.bin.partial"), 40'000u);

  set_behaviour({.body = body});
  auto missing = manager->download_model("m");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "Missing ETag header for m");
  // A catalog that names an ETag makes the header mandatory. The size is still 40,000, so this
  // refused answer added nothing either.
  EXPECT_EQ(fs::file_size(models_dir() / "m.bin.partial"), 40'000u);

  // Trailing blanks do not count as a difference, and the partial file kept through both refusals
  // completes the download.
  set_behaviour({.body = body, .etag = "\"v1\" "});
  auto resumed = manager->download_model("m");
  ASSERT_TRUE(resumed.has_value()) << resumed.error().message;
  EXPECT_EQ(read_text(models_dir() / "m.bin"), body);
}

TEST_F(ModelDownloadTest, ResponseWithoutALengthLetsTheDigestDecide) {
  const std::string body = sample_body(80'000);
  set_behaviour({.body = body, .state_length = false});
  auto manager = make({file_model("m", sha256_hex(body)), file_model("r", sha256_hex(body))});
  auto fresh = manager->download_model("m");
  ASSERT_TRUE(fresh.has_value()) << fresh.error().message;
  auto progress = events_->named(kEventDownloadProgress);
  // A total of 0 stands for an unknown size, and the percentage stays at 0.0 while that is so.
  EXPECT_EQ(progress.front().payload.dump(), R"({"model_id":"m","downloaded":0,"total":0,"percentage":0.0})");
  // At the end the total is still 0, yet the percentage is 100.0; it cannot come from dividing by
  // the total.
  EXPECT_EQ(progress.back().payload.dump(), R"({"model_id":"m","downloaded":80000,"total":0,"percentage":100.0})");

  // A resumed download without a stated length is not compared with the offset alone.
  write_text(models_dir() / "r.bin.partial", body.substr(0, 5000));
  auto resumed = manager->download_model("r");
  ASSERT_TRUE(resumed.has_value()) << resumed.error().message;
  EXPECT_EQ(read_text(models_dir() / "r.bin"), body);
}

// Each case sends more than was announced or allowed, by another route. Unlike a dropped
// connection, these failures must delete the partial file, since going on from it could never give
// the right asset.
TEST_F(ModelDownloadTest, TransferPastTheExpectedSizeStopsAndDropsThePartialFile) {
  // The catalog says 1 MB; a rounded figure, so up to 2 MiB may arrive.
  constexpr uint64_t kCatalogLimit = 2ull << 20;
  struct Case {
    std::string name;
    std::string body;      // the asset as the server holds it; the catalog has its digest
    size_t on_disk;        // bytes of it already in the partial file
    Behaviour behaviour;   // body filled in below
    std::string error;
  };
  auto exceeded = [](uint64_t limit) {
    return "Download of m.bin exceeded its expected size of " + std::to_string(limit) + " bytes";
  };
  const std::string small = sample_body(50'000);
  // In the resumed case 3 << 19 bytes, 1.5 MiB, are on disk and 1 MiB is still to come: each is
  // below the 2 MiB limit, their sum of 2.5 MiB is not. The case with a stated total of 2000 shows
  // that a smaller total from the server replaces the catalog's limit.
  const std::vector<Case> cases = {
      {"no length, never ends", sample_body(64 << 10), 0, {.endless = true}, exceeded(kCatalogLimit)},
      {"stated length beyond the catalog size", sample_body(3 << 20), 0, {}, exceeded(kCatalogLimit)},
      // Only the bytes already on disk take this one past the limit.
      {"resumed without a length", sample_body(5 << 19), 3 << 19, {.state_length = false}, exceeded(kCatalogLimit)},
      {"resumed past the stated total", small, 1000, {.stated_total = 2000}, exceeded(2000)},
      // The transport itself stops at a stated Content-Length; the digest then refuses the rest.
      {"stated length smaller than what is sent", small, 0, {.stated_length = 1000},
       "SHA-256 mismatch for m: expected " + sha256_hex(small) + ", got " + sha256_hex(small.substr(0, 1000))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh recorders keep one case's events and selection out of the next. They must be replaced
    // before make, because the manager holds on to the ones it is given.
    events_ = std::make_shared<EventRecorder>();
    settings_ = std::make_shared<FakeSettings>();
    // If an earlier case wrongly installed the file, this one would find the model in place and
    // never reach the server.
    fs::remove(models_dir() / "m.bin");
    auto manager = make({file_model("m", sha256_hex(c.body))});
    if (c.on_disk > 0) write_text(models_dir() / "m.bin.partial", c.body.substr(0, c.on_disk));
    Behaviour b = c.behaviour;
    b.body = c.body;
    set_behaviour(b);
    endless_sent_ = 0;

    auto result = manager->download_model("m");
    if (result.has_value()) {
      // Recorded without stopping, so the remaining cases still run. The rest of the loop is
      // skipped because a successful result has no error to read.
      ADD_FAILURE() << "downloaded";
      continue;
    }
    EXPECT_EQ(result.error().message, c.error);
    EXPECT_FALSE(fs::exists(models_dir() / "m.bin.partial"));
    EXPECT_FALSE(fs::exists(models_dir() / "m.bin"));
    EXPECT_FALSE(manager->get_model_info("m")->is_downloading);
    EXPECT_EQ(settings_->read().selected_model, "");
    EXPECT_TRUE(events_->named(kEventDownloadComplete).empty());
    // The client hung up long before the server's own cap.
    if (c.behaviour.endless) {
      // Half the cap is 32 MiB. That leaves ample room for bytes sent but not yet read when the
      // client stops at 2 MiB.
      EXPECT_LT(endless_sent_.load(), kEndlessCap / 2);
    }
  }

  // Exactly the limit, with no length stated, is a whole download.
  const std::string full = sample_body(kCatalogLimit);
  set_behaviour({.body = full, .state_length = false});
  auto manager = make({file_model("m", sha256_hex(full))});
  auto outcome = manager->download_model("m");
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(fs::file_size(models_dir() / "m.bin"), kCatalogLimit);
}

TEST_F(ModelDownloadTest, DigestFailuresRemoveThePartialFile) {
  const std::string body = sample_body(10'000);
  set_behaviour({.body = body});
  const std::string good = sha256_hex(body);
  const std::string wrong = sha256_hex("something else");
  OrderedJson no_digest = file_model("none", good);
  no_digest.erase("expected_sha256");
  // The malformed digests each break one rule: 63 characters, 65 characters, and 64 with a g,
  // which is no hex digit.
  auto manager = make({file_model("wrong", wrong), file_model("short", good.substr(1)), file_model("long", good + "0"),
                       file_model("nonhex", "g" + good.substr(1)), no_digest,
                       file_model("zeros", std::string(64, '0')),
                       file_model("upper", "  " + [&] {
                         // Upper case letters, with blanks in front and a line break behind, still
                         // make a usable digest; the last download of the test proves it.
                         std::string u = good;
                         for (auto& c : u) c = static_cast<char>(std::toupper(c));
                         return u;
                       }() + "\n")});
  // Only "wrong" has a digest that can be compared, so its message shows both values. The
  // malformed and missing ones are named as such before any transfer starts.
  const std::vector<std::pair<std::string, std::string>> failures = {
      {"wrong", "SHA-256 mismatch for wrong: expected " + wrong + ", got " + good},
      {"short", "Model 'short' has an invalid expected_sha256 value"},
      {"long", "Model 'long' has an invalid expected_sha256 value"},
      {"nonhex", "Model 'nonhex' has an invalid expected_sha256 value"},
      {"none", "Model 'none' is missing expected_sha256"},
      {"zeros", "This build cannot download the model."},
  };
  for (const auto& [id, error] : failures) {
    auto result = manager->download_model(id);
    ASSERT_FALSE(result.has_value()) << id;
    EXPECT_TRUE(result.error().message.starts_with(error)) << result.error().message;
    // After a mismatch nobody can tell which bytes are bad, so the partial file has to go and
    // nothing may be left under the final name.
    EXPECT_FALSE(fs::exists(models_dir() / (id + ".bin.partial"))) << id;
    EXPECT_FALSE(fs::exists(models_dir() / (id + ".bin"))) << id;
    EXPECT_FALSE(manager->get_model_info(id)->is_downloading) << id;
  }
  EXPECT_EQ(settings_->read().selected_model, "");
  // Only the model with a digest to check was asked of the server.
  EXPECT_EQ(server_.requests().size(), 1u);
  auto upper = manager->download_model("upper");
  ASSERT_TRUE(upper.has_value()) << upper.error().message;
}

TEST_F(ModelDownloadTest, HttpFailuresKeepThePartialFile) {
  const std::string body = sample_body(10'000);
  auto manager = make({file_model("m", sha256_hex(body)), file_model("full", sha256_hex(body))});
  set_behaviour({.body = body, .status = 404});
  auto not_found = manager->download_model("m");
  ASSERT_FALSE(not_found.has_value());
  EXPECT_EQ(not_found.error().message, "Failed to download model: HTTP 404 Not Found");

  set_behaviour({.body = body, .status = 599});
  // The code is passed on as a number even when no standard reason text exists for it.
  EXPECT_EQ(manager->download_model("m").error().message, "Failed to download model: HTTP 599 <unknown status code>");

  // A partial file that already holds everything asks for a range past the end.
  set_behaviour({.body = body});
  // All 10,000 bytes are on disk but not yet installed, so the request asks for bytes=10000- and
  // the server has nothing to send.
  write_text(models_dir() / "full.bin.partial", body);
  auto beyond = manager->download_model("full");
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(beyond.error().message, "Failed to download model: HTTP 416 Range Not Satisfiable");
  // Even a 416 leaves the file alone, like the other status errors.
  EXPECT_EQ(read_text(models_dir() / "full.bin.partial"), body);
  EXPECT_FALSE(manager->get_model_info("full")->is_downloading);

  EXPECT_EQ(manager->download_model("nothing").error().message, "Model not found: nothing");
  OrderedJson custom = file_model("custom", "");
  // The catalog accepts an entry without an asset path only when it is custom, so both changes are
  // needed to get past make and reach the download's own error.
  custom.erase("asset_path");
  custom["is_custom"] = true;
  auto with_custom = make({custom});
  EXPECT_EQ(with_custom->download_model("custom").error().message, "No download URL for model");
}

TEST_F(ModelDownloadTest, StalledTransferEndsAndResumesLater) {
  // Has to be set before make, which copies the options. Two seconds with less than one byte per
  // second then end the transfer, instead of the usual sixty.
  download_options_.low_speed_time = std::chrono::seconds(2);
  const std::string body = sample_body(100'000);
  auto manager = make({file_model("m", sha256_hex(body))});
  set_behaviour({.body = body, .stall_after = 30'000});
  auto stalled = manager->download_model("m");
  ASSERT_FALSE(stalled.has_value());
  EXPECT_FALSE(stalled.error().message.empty());
  // The bytes received before the stall are kept, and the last request below starts exactly behind
  // them.
  EXPECT_EQ(fs::file_size(models_dir() / "m.bin.partial"), 30'000u);
  EXPECT_FALSE(manager->get_model_info("m")->is_downloading);

  set_behaviour({.body = body});
  ASSERT_TRUE(manager->download_model("m").has_value());
  EXPECT_EQ(read_text(models_dir() / "m.bin"), body);
  EXPECT_EQ(server_.requests().back().header("range"), "bytes=30000-");
}

// Covers three callers waiting on one transfer: the first download, a repeated request for the
// same model, and a request for another entry that shares its file. One cancel has to end all
// three.
TEST_F(ModelDownloadTest, CancelStopsAStalledDownloadWhichSelectsNothing) {
  const std::string body = sample_body(100'000);
  OrderedJson twin = file_model("twin", sha256_hex(body));
  // Two ids with one file name also share one partial file, so the manager must treat them as a
  // single download.
  twin["filename"] = "m.bin";
  auto manager = make({file_model("m", sha256_hex(body)), twin});
  set_behaviour({.body = body, .stall_after = 20'000});

  // Result needs some value before the thread has run. The thread writes it, and the test reads it
  // only after the join.
  Result<DownloadOutcome> outcome = fail("not run");
  std::thread download([&] { outcome = manager->download_model("m"); });
  const bool stalled = wait_until([&] {
    std::error_code ec;
    // The error code form does not throw while the partial file is still missing; the comparison
    // is then simply false and the polling goes on.
    return fs::file_size(models_dir() / "m.bin.partial", ec) == 20'000u;
  });
  if (!stalled) {
    // The thread must be joined before leaving the test, as destroying a running std::thread ends
    // the whole program. The cancel comes first, or the join would wait for the stall to time out.
    manager->cancel_download("m");
    download.join();
    FAIL() << "the download never reached the stall";
  }
  // The bytes that came before the stall reach the pages though no more arrive.
  EXPECT_TRUE(wait_until([&] {
    auto sent = events_->named(kEventDownloadProgress);
    // Progress is normally spaced 100 ms apart, so the last bytes before the stall may fall
    // between two reports. They must be reported anyway, without waiting for new data.
    return !sent.empty() && sent.back().payload["downloaded"] == 20'000;
  }));
  // Both entries of the file show the download and how far it has come; a second
  // request of either starts no transfer and answers with the running one.
  EXPECT_TRUE(manager->get_model_info("m")->is_downloading);
  EXPECT_TRUE(manager->get_model_info("twin")->is_downloading);
  for (const auto& listed : manager->list_models()) EXPECT_EQ(listed.partial_size, 20'000u) << listed.id;
  // Until all three threads are joined, the checks are EXPECTs: an ASSERT that failed here would
  // leave the test with threads still running.
  Result<DownloadOutcome> second = fail("not run"), twin_second = fail("not run");
  std::thread again([&] { second = manager->download_model("m"); });
  std::thread again_twin([&] { twin_second = manager->download_model("twin"); });
  // Gives both calls time to send a request of their own, if they were going to; the count must
  // still be one afterwards.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(server_.requests().size(), 1u);

  manager->cancel_download("m");
  download.join();
  again.join();
  again_twin.join();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  // A cancel is an outcome, not an error, so the result holds a value.
  EXPECT_EQ(*outcome, DownloadOutcome::Cancelled);
  for (const auto* answer : {&second, &twin_second}) {
    ASSERT_TRUE(answer->has_value()) << answer->error().message;
    EXPECT_EQ(**answer, DownloadOutcome::Cancelled);
  }
  EXPECT_EQ(server_.requests().size(), 1u);
  // The partial file outlives the cancel, so the download can be taken up again later.
  EXPECT_EQ(fs::file_size(models_dir() / "m.bin.partial"), 20'000u);
  EXPECT_EQ(settings_->read().selected_model, "");
  // One transfer was cancelled, so one event is sent although three callers were waiting.
  EXPECT_EQ(events_->named(kEventDownloadCancelled).size(), 1u);
  EXPECT_TRUE(events_->named(kEventDownloadComplete).empty());
  auto info = manager->get_model_info("m");
  EXPECT_FALSE(info->is_downloading);
  EXPECT_EQ(info->partial_size, 20'000u);

  set_behaviour({.body = body});
  auto resumed = manager->download_model("m");
  ASSERT_TRUE(resumed.has_value()) << resumed.error().message;
  EXPECT_EQ(*resumed, DownloadOutcome::Downloaded);
  // The earlier cancel selected nothing; the completed download now does.
  EXPECT_EQ(settings_->read().selected_model, "m");
}

// The archive of a complete Parakeet model, made once: its encoder alone is 100 MB of zeros.
const std::string& parakeet_archive() {
  // Built on the first call and kept in memory until the program ends, so the large model is
  // packed once. The temporary folder is already gone when the bytes are returned. The name of the
  // folder inside the archive does not matter, since its content is moved to the model's own
  // folder.
  static const std::string bytes = [] {
    test_support::TempDir dir;
    testing::write_tar_gz(dir.path() / "p.tar.gz", testing::parakeet_model_entries("whatever-name"));
    return read_text(dir.path() / "p.tar.gz");
  }();
  return bytes;
}

TEST_F(ModelDownloadTest, DirectoryModelDownloadsResumesVerifiesUnpacksAndIsReported) {
  const std::string& archive = parakeet_archive();
  OrderedJson model = directory_model(std::string(kParakeet), sha256_hex(archive));
  model["filename"] = "parakeet-tdt-0.6b-v3-int8";
  auto manager = make({model});

  // Half the archive arrives, then the connection closes. The digest in the catalog covers the
  // archive, not the unpacked files, so it can be checked only once the second half is there.
  set_behaviour({.body = archive, .close_after = archive.size() / 2});
  ASSERT_FALSE(manager->download_model(kParakeet).has_value());
  EXPECT_EQ(fs::file_size(models_dir() / "parakeet-tdt-0.6b-v3-int8.partial"), archive.size() / 2);
  EXPECT_FALSE(manager->list_models().front().is_downloaded);

  set_behaviour({.body = archive});
  auto outcome = manager->download_model(kParakeet);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(*outcome, DownloadOutcome::Downloaded);
  EXPECT_EQ(server_.requests().back().header("range"), "bytes=" + std::to_string(archive.size() / 2) + "-");

  const fs::path final_dir = models_dir() / "parakeet-tdt-0.6b-v3-int8";
  EXPECT_TRUE(validate_model_directory(kParakeet, final_dir).has_value());
  // The unpacked encoder is far beyond the 1 MB in the catalog entry: the size limit counts the
  // bytes transferred, not what they unpack to.
  EXPECT_EQ(fs::file_size(final_dir / "encoder-model.int8.onnx"), 100'000'000u);
  EXPECT_FALSE(fs::exists(models_dir() / "parakeet-tdt-0.6b-v3-int8.partial"));
  EXPECT_FALSE(fs::exists(models_dir() / "parakeet-tdt-0.6b-v3-int8.extracting"));
  EXPECT_FALSE(manager->is_extracting(kParakeet));

  // A damaged model folder is removed and fetched again.
  fs::remove(final_dir / "vocab.txt");
  EXPECT_FALSE(manager->get_model_info(kParakeet)->is_downloading);
  LogCapture logs;
  auto again = manager->download_model(kParakeet);
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_EQ(*again, DownloadOutcome::Downloaded);
  EXPECT_TRUE(logs.contains(log::Level::warn, "Existing model files are invalid for '" + std::string(kParakeet) +
                                                  "', removing and re-downloading"));
  EXPECT_TRUE(validate_model_directory(kParakeet, final_dir).has_value());
  EXPECT_EQ(*manager->download_model(kParakeet), DownloadOutcome::AlreadyPresent);

  auto listed = manager->list_models();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed[0].is_downloaded);
  EXPECT_FALSE(listed[0].is_downloading);
  EXPECT_EQ(listed[0].partial_size, 0u);
  EXPECT_EQ(settings_->read().selected_model, kParakeet);

  std::vector<std::string> names;
  for (const auto& e : events_->events()) {
    // Progress events are left out because their number depends on timing. The rest must come in a
    // strict order, with the download reported complete only after the extraction.
    if (e.name != kEventDownloadProgress) names.push_back(e.name);
  }
  // The sequence appears twice, once for each real install. Neither the dropped attempt nor the
  // call that found the model in place adds to it.
  EXPECT_EQ(names, (std::vector<std::string>{"model-extraction-started", "model-extraction-completed",
                                             "model-download-complete", "model-extraction-started",
                                             "model-extraction-completed", "model-download-complete"}));
  EXPECT_EQ(events_->named(kEventExtractionStarted)[0].payload, kParakeet);
}

TEST_F(ModelDownloadTest, ArchiveLayouts) {
  test_support::TempDir work;
  // Packs the entries under one reused name and returns the bytes, so each call must be read
  // before the next overwrites the file, as happens here.
  auto archive_of = [&](const std::vector<testing::ArchiveEntry>& entries) {
    testing::write_tar_gz(work.path() / "a.tar.gz", entries);
    return read_text(work.path() / "a.tar.gz");
  };
  // The three archives differ at their top level: only files, two folders, and one folder with a
  // file beside it.
  const std::string flat = archive_of({testing::file_entry("config.json", "{}"), testing::file_entry("vocab.txt", "v")});
  const std::string two = archive_of({testing::file_entry("one/a", "1"), testing::file_entry("two/b", "2")});
  const std::string single = archive_of({testing::file_entry("top/a", "1"), testing::file_entry("stray.txt", "s")});
  auto manager = make({directory_model("flat", sha256_hex(flat)), directory_model("two", sha256_hex(two)),
                       directory_model("single", sha256_hex(single))});

  set_behaviour({.body = flat});
  ASSERT_TRUE(manager->download_model("flat").has_value());
  // With no folder at the top, the files land directly in the model's folder.
  EXPECT_EQ(read_text(models_dir() / "flat-dir" / "vocab.txt"), "v");

  set_behaviour({.body = two});
  ASSERT_TRUE(manager->download_model("two").has_value());
  // With two folders neither can stand for the model, so both are kept under it with their names.
  EXPECT_EQ(read_text(models_dir() / "two-dir" / "one" / "a"), "1");
  EXPECT_EQ(read_text(models_dir() / "two-dir" / "two" / "b"), "2");

  // One folder becomes the model; files beside it are dropped.
  set_behaviour({.body = single});
  ASSERT_TRUE(manager->download_model("single").has_value());
  // The name "top" is gone from the path: the single folder has itself become the model folder.
  EXPECT_EQ(read_text(models_dir() / "single-dir" / "a"), "1");
  EXPECT_FALSE(fs::exists(models_dir() / "single-dir" / "stray.txt"));
  EXPECT_FALSE(fs::exists(models_dir() / "single-dir.extracting"));
}

// A failed install keeps nothing, the verified archive included: the next download starts
// afresh, where a kept archive made it ask for a range past its end (416) every time.
TEST_F(ModelDownloadTest, ExtractionFailuresLeaveNothingAndTheNextDownloadStartsAfresh) {
  test_support::TempDir work;
  testing::ArchiveEntry link;
  link.path = "m/link";
  link.type = AE_IFLNK;
  link.link = "/etc/passwd";
  // The ordinary file comes first, so something may already be unpacked when the link is refused,
  // and that has to be cleaned up too.
  testing::write_tar_gz(work.path() / "link.tar.gz", {testing::file_entry("m/config.json", "{}"), link});
  const std::string with_link = read_text(work.path() / "link.tar.gz");
  testing::write_tar_gz(work.path() / "thin.tar.gz", {testing::file_entry("m/config.json", "{\"a\": 1}")});
  // This archive unpacks without trouble; it fails afterwards, when the folder is checked for the
  // files this model needs.
  const std::string incomplete = read_text(work.path() / "thin.tar.gz");

  struct Case {
    std::string archive;
    std::string error;
  };
  // Needed before the table, because the second message names the final folder rather than the
  // extracting one.
  const fs::path final_dir = models_dir() / "parakeet-dir";
  const std::vector<Case> cases = {
      {with_link, "Failed to extract archive: archive contains unsupported link entry 'm/link'"},
      {incomplete, "Extracted model files are invalid for 'parakeet-tdt-0.6b-v3-multilingual': missing required file "
                   "'encoder-model.int8.onnx' in " +
                       final_dir.string()},
  };
  for (const auto& c : cases) {
    events_ = std::make_shared<EventRecorder>();
    // The digest fits the archive, so the download itself succeeds and the failure must come from
    // the install.
    OrderedJson model = directory_model(std::string(kParakeet), sha256_hex(c.archive));
    model["filename"] = "parakeet-dir";
    auto manager = make({model});
    set_behaviour({.body = c.archive});
    auto result = manager->download_model(kParakeet);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, c.error);
    EXPECT_FALSE(fs::exists(models_dir() / "parakeet-dir.partial"));
    EXPECT_FALSE(fs::exists(final_dir));
    EXPECT_FALSE(fs::exists(models_dir() / "parakeet-dir.extracting"));
    EXPECT_FALSE(manager->is_extracting(kParakeet));
    EXPECT_FALSE(manager->get_model_info(kParakeet)->is_downloading);
    auto failed = events_->named(kEventExtractionFailed);
    // Checked before the second attempt, which fails in the same way and may report again.
    ASSERT_EQ(failed.size(), 1u);
    // The event carries the same text as the returned error, so the pages and the caller are told
    // the same thing.
    EXPECT_EQ(failed[0].payload.dump(), OrderedJson({{"model_id", kParakeet}, {"error", c.error}}).dump());
    EXPECT_EQ(settings_->read().selected_model, "");

    // The server lives through both cases and its list of requests keeps growing, so only the
    // difference is compared.
    const size_t asked = server_.requests().size();
    auto again = manager->download_model(kParakeet);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message, c.error);
    ASSERT_EQ(server_.requests().size(), asked + 1);
    // No range means that nothing of the first archive was reused, and one added request means
    // that no attempt was wasted on a stale offset.
    EXPECT_FALSE(server_.requests().back().header("range").has_value());
    EXPECT_FALSE(fs::exists(models_dir() / "parakeet-dir.partial"));
  }
}

}  // namespace
}  // namespace quillora::models
