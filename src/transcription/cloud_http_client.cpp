/*
 * Puts the one time limit on a request, over whatever limit the caller set, and shares a single
 * client.
 */
#include "transcription/cloud_http_client.h"

namespace quillora::transcription {

Result<http::Response> CloudHttpClient::send(http::Request request, std::function<bool()> is_cancelled) const {
  request.total_timeout = kTimeout;
  // A size limit set by the caller stands.
  if (!request.max_body_bytes) request.max_body_bytes = http::kMaxReplyBytes;
  return http::send(request, std::move(is_cancelled));
}

Result<std::shared_ptr<const CloudHttpClient>> build_cloud_http_client() {
  static const std::shared_ptr<const CloudHttpClient> client = std::make_shared<const CloudHttpClient>();
  return client;
}

}  // namespace quillora::transcription
