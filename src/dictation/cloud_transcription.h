#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "settings/app_settings.h"

// The product cloud's speech recognition: one multipart upload of the recording, answered
// by a JSON object holding the text.
namespace quillora::dictation {

inline constexpr std::string_view kQuilloraCloudLabel = "Quillora Cloud";

struct CloudTranscriptionConfig {
  // The built-in service's API base (a setting of the build): the sign-in token is only
  // ever sent to its origin. https, or http on the loopback interface.
  std::string api_host;
  std::chrono::milliseconds timeout{60'000};
  static CloudTranscriptionConfig built_in();
};

// The endpoint: the "quillora-cloud" provider's base URL (the API host when it is blank,
// or when it points at another origin, which is logged), without trailing slashes, and
// "/audio/transcriptions".
std::string quillora_cloud_transcription_url(const std::vector<settings::PostProcessProvider>& providers,
                                             const CloudTranscriptionConfig& config);

// "Preserve ... exactly when spoken: " and the first 80 custom terms; none without terms.
std::optional<std::string> build_cloud_transcription_prompt(const settings::AppSettings& settings);

// The reply's "text", which must be given exactly once.
Result<std::string> parse_cloud_transcription_response(std::string_view body);

// The sign-in token: none when not signed in, an error when the store cannot be read.
using TokenReader = std::function<Result<std::optional<std::string>>()>;

// Sends the recording and answers the trimmed text, or the error text to show.
Result<std::string> transcribe_with_quillora_cloud(std::span<const float> samples,
                                                   const settings::AppSettings& settings, const TokenReader& read_token,
                                                   const CloudTranscriptionConfig& config);

}  // namespace quillora::dictation
