#pragma once

#include <chrono>
#include <memory>

#include "core/http_client.h"
#include "core/result.h"

namespace quillora::transcription {

// The product cloud's HTTP client: every request it sends has the shared 60-second limit.
class CloudHttpClient {
 public:
  static constexpr std::chrono::seconds kTimeout{60};
  Result<http::Response> send(http::Request request, std::function<bool()> is_cancelled = {}) const;
};

// The shared client, built on the first call; later calls get the same one.
Result<std::shared_ptr<const CloudHttpClient>> build_cloud_http_client();

}  // namespace quillora::transcription
