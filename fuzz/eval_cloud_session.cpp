// The stored sign-in record and the account service's refresh reply, both read as a
// StoredCloudSession; the input holds the stored record, a NUL byte, then the reply.
// Also the account-service address check on the same text.
//
// Beyond not crashing: a refreshed record written back is one JSON object holding the
// new token, the new refresh token (or null) and every member of the stored record.
#include <string>

#include "core/json.h"
#include "eval/bench_config.h"
#include "fuzz_support.h"

using namespace quillora;
using namespace quillora::eval;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  const std::string_view input = fuzz::as_text(data, size);
  const size_t split = input.find('\0');
  const std::string_view stored = input.substr(0, split);
  const std::string_view reply = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

  (void)check_credential_url(stored);
  auto session = parse_stored_cloud_session(stored);
  auto refreshed = parse_stored_cloud_session(reply);
  if (!session || !refreshed) return 0;
  auto merged = merge_refreshed_session(stored, *refreshed);
  if (!merged) return 0;
  auto written = parse_json(*merged);
  FUZZ_CHECK(written.has_value() && written->is_object(), *merged);
  FUZZ_CHECK((*written)["token"] == refreshed->token, "the new token is not stored");
  auto read_back = parse_stored_cloud_session(*merged);
  FUZZ_CHECK(read_back.has_value(), "the written record does not read back");
  FUZZ_CHECK(read_back->refresh_token == refreshed->refresh_token, "the refresh token changed");
  auto before = parse_json(stored);
  if (before && before->is_object()) {
    for (const auto& [key, value] : before->items()) FUZZ_CHECK(written->contains(key), "member dropped: " + key);
  }
  return 0;
}
