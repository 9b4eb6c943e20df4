/*
 * Small builders that let the client tests set up a provider, a config pointing at the test
 * server, and canned replies in a line each.
 */
#pragma once

#include <string>

#include "llm/llm_client.h"
#include "settings/records.h"
#include "test_support/local_http_server.h"

namespace quillora::llm::testing {

inline settings::PostProcessProvider provider(std::string id, std::string base_url) {
  settings::PostProcessProvider p;
  p.id = std::move(id);
  p.label = p.id;
  p.base_url = std::move(base_url);
  return p;
}

// A client config whose Gemini host is the test's server.
inline ChatClientConfig config_for(const test_support::LocalHttpServer& server) {
  ChatClientConfig config;
  config.gemini_api_base = server.origin();
  return config;
}

// Status and body are copied into the handler, which outlives this call. Bodies that are not JSON
// are labelled as JSON too.
inline test_support::HttpHandler reply_with(int status, std::string body) {
  return [status, body](const test_support::HttpRequestSeen&, test_support::HttpConnection& c) {
    test_support::respond(c, status, {{"Content-Type", "application/json"}}, body);
  };
}

// {"choices":[{"message":{"content": <text>}}]}
inline std::string chat_reply(const std::string& content) {
  // Going through the JSON library escapes quotes and line ends, so text such as "  Hello \n"
  // still makes a valid document.
  return nlohmann::json{{"choices", {{{"message", {{"content", content}}}}}}}.dump();
}

}  // namespace quillora::llm::testing
