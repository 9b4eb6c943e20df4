/*
 * Turns recorded samples into a WAV upload and returns the recognized text. The main function runs
 * in a fixed order: configuration and token checks, the address, the form body, the request, then
 * the status and the reply, with an early return at the first failure. The token goes along with
 * the request, so the address must first pass an origin comparison against the configured API
 * host; a provider address that differs is replaced, not refused. Timings are gathered on the way
 * and logged once a response has arrived.
 */
#include "dictation/cloud_transcription.h"

#include <array>
#include <random>

#include <fmt/format.h>

#include "core/http_client.h"
#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"
#include "llm/llm_client.h"
#include "settings/builtin_entries.h"
#include "text/custom_words.h"
#include "transcription/wav_encoding.h"

namespace quillora::dictation {
namespace {

constexpr std::string_view kTarget = "quillora_app_lib::cloud_transcription";

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

// scheme://host[:port] of an absolute http(s) URL; none for anything else (user
// information included, so a name cannot disguise the host).
std::optional<Origin> origin_of(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  Origin o;
  o.scheme = ascii_lower(url.substr(0, sep));
  if (o.scheme != "http" && o.scheme != "https") return std::nullopt;
  auto rest = url.substr(sep + 3);
  // The authority ends at the first slash, question mark or hash. When there is none,
  // find_first_of gives npos and substr takes the whole rest.
  auto authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view host = authority;
  std::string_view port;
  // A bracketed IPv6 host contains colons of its own, so its port is looked for only after the
  // closing bracket. The brackets stay in the host, which is the form loopback() compares with.
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return std::nullopt;
      port = authority.substr(close + 2);
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  o.host = ascii_lower(host);
  // Filling in the default port makes an address without a port equal to one that spells it out:
  // https with no port and https with port 443 both give "443". The port is compared as text, so
  // "0443" would not match.
  o.port = port.empty() ? (o.scheme == "https" ? "443" : "80") : std::string(port);
  return o;
}

// Exact names only: another 127.x address does not count as loopback and so needs https.
bool loopback(const Origin& o) { return o.host == "127.0.0.1" || o.host == "localhost" || o.host == "[::1]"; }

// A timing header counts only when it is tab or visible ASCII throughout.
std::string header_or_unknown(const http::ResponseHead& head, std::string_view name) {
  // A missing header gives the same word as an unprintable one, so the log line keeps all its
  // fields.
  auto value = head.header(name);
  if (!value) return "unknown";
  for (unsigned char c : *value)
    if (c != '\t' && (c < 32 || c > 126)) return "unknown";
  return *value;
}

// The result has 14 fixed characters and 32 random hex digits, 46 in all, which stays under the 70
// characters multipart allows for a boundary.
std::string random_boundary() {
  std::random_device device;
  std::uniform_int_distribution<int> hex(0, 15);
  std::string b = "quillora-form-";
  for (int i = 0; i < 32; ++i) b += "0123456789abcdef"[hex(device)];
  return b;
}

// Name and value are written as they are, without escaping. The name must therefore hold no quote
// or line break, which is true of the literals passed below.
void add_part(std::string& body, const std::string& boundary, std::string_view name, std::string_view value) {
  body += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"\r\n\r\n", boundary, name);
  body += value;
  body += "\r\n";
}

// The steady clock keeps the figure right when the system time is changed. Fractions are cut, so
// 1.9 ms counts as 1.
int64_t ms_since(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

CloudTranscriptionConfig CloudTranscriptionConfig::built_in() {
  CloudTranscriptionConfig config;
  // The host may be empty in a build without an account service; transcription then stops before
  // it reads the token. The timeout keeps its default.
  config.api_host = settings::cloud_api_base_url();
  return config;
}

std::string quillora_cloud_transcription_url(const std::vector<settings::PostProcessProvider>& providers,
                                             const CloudTranscriptionConfig& config) {
  std::string base;
  for (const auto& p : providers)
    if (p.id == settings::kBuiltinProviderId) {
      // The first entry with the built-in id decides, even when its address is blank; later ones
      // are not looked at.
      base = trim_ascii_whitespace(p.base_url);
      break;
    }
  if (!base.empty()) {
    const auto own = origin_of(config.api_host);
    const auto given = origin_of(base);
    // An address that cannot be parsed counts as different, on either side. A provider address
    // that differs only in scheme or port is dropped too, while a different path on the same
    // origin is kept.
    if (!own || !given || !(*own == *given)) {
      log::warn(kTarget, "Ignoring the Quillora Cloud base URL {}: the sign-in token goes only to the built-in service",
                base);
      base.clear();
    }
  }
  if (base.empty()) base = config.api_host;
  // Trailing slashes go before the path is added, so a base ending in "/v1//" gives
  // "/v1/audio/transcriptions" and not a run of slashes.
  base.resize(trim_end_chars(base, "/").size());
  return base + "/audio/transcriptions";
}

std::optional<std::string> build_cloud_transcription_prompt(const settings::AppSettings& settings) {
  std::vector<std::string> terms;
  for (auto& term : text::merged_custom_words(settings)) {
    // Blank terms are skipped before the count, so they use up none of the 80 places. The trimming
    // serves this test only; a kept term goes into the prompt unchanged.
    if (trim_ascii_whitespace(term).empty()) continue;
    terms.push_back(std::move(term));
    if (terms.size() == 80) break;
  }
  if (terms.empty()) return std::nullopt;
  std::string prompt =
      "Preserve recruiter names, company names, job titles, product names, and these custom terms exactly when "
      "spoken: ";
  prompt += fmt::format("{}", fmt::join(terms, ", "));
  // The limit covers the opening sentence and the terms together, so long terms can be cut off
  // well before the eightieth.
  return std::string(utf8_prefix(prompt, 1000));
}

Result<std::string> transcribe_with_quillora_cloud(std::span<const float> samples,
                                                   const settings::AppSettings& settings, const TokenReader& read_token,
                                                   const CloudTranscriptionConfig& config) {
  const auto stage_start = std::chrono::steady_clock::now();
  if (config.api_host.empty()) return fail(std::string(settings::kNoAccountServiceText));
  // Without a reader the token counts as absent, which leads to the sign-in message below and not
  // to a read error.
  auto token = read_token ? read_token() : Result<std::optional<std::string>>(std::optional<std::string>());
  if (!token) return fail(fmt::format("Failed to read Quillora Cloud session: {}", token.error().message));
  if (!*token || (*token)->empty()) return fail("Quillora Cloud requires sign-in");

  // Checking the configured host is enough for the final URL as well, because
  // quillora_cloud_transcription_url returns only addresses of this same origin.
  const auto own = origin_of(config.api_host);
  if (!own || (own->scheme != "https" && !loopback(*own)))
    return fail("Quillora Cloud transcription request failed: the service address is not https");
  const auto url = quillora_cloud_transcription_url(settings.post_process_providers, config);
  const auto prepare_start = std::chrono::steady_clock::now();
  auto wav = transcription::encode_wav_pcm16(samples);
  if (!wav) return tl::unexpected(wav.error());
  // The boundary must not occur in the audio bytes, or the file part would end early at that
  // place. A clash simply draws a new one.
  std::string boundary = random_boundary();
  while (wav->find(boundary) != std::string::npos) boundary = random_boundary();
  std::string body = fmt::format(
      "--{}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"quillora-dictation.wav\"\r\n"
      "Content-Type: audio/wav\r\n\r\n",
      boundary);
  body += *wav;
  body += "\r\n";
  // Taken here, the figure covers the encoding and the copying of the audio, but not the small
  // fields added after it.
  const auto prepare_ms = ms_since(prepare_start);
  add_part(body, boundary, "response_format", "json");
  add_part(body, boundary, "temperature", "0");
  // A blank language or "auto" sends no language field at all.
  const auto language = trim_ascii_whitespace(settings.selected_language);
  if (!language.empty() && language != "auto") add_part(body, boundary, "language", language);
  if (auto prompt = build_cloud_transcription_prompt(settings)) add_part(body, boundary, "prompt", *prompt);
  // The closing delimiter carries two extra hyphens at its end; without them the form would count
  // as unfinished.
  body += fmt::format("--{}--\r\n", boundary);

  http::Request request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Authorization", "Bearer " + **token},
                     {"Content-Type", "multipart/form-data; boundary=" + boundary}};
  request.body = std::move(body);
  request.authenticated = true;  // redirects may not carry the token elsewhere
  request.total_timeout = config.timeout;
  request.max_body_bytes = http::kMaxReplyBytes;
  const auto request_start = std::chrono::steady_clock::now();
  auto response = http::send(request);
  // Only a request that got no response ends here. A response with an error status goes on to the
  // status check below.
  if (!response) return fail(fmt::format("Quillora Cloud transcription request failed: {}", response.error().message));
  const auto http_ms = ms_since(request_start);
  const auto total_ms = ms_since(stage_start);
  // Logged before the status is checked, so a refused request leaves its timings too. The WAV is
  // still held at this point because its size is reported.
  log::info(kTarget,
            "[cloud-asr] status={} audio_bytes={} prepare_ms={} http_ms={} total_ms={} backend_total_ms={} "
            "provider_ms={}",
            response->head.status, wav->size(), prepare_ms, http_ms, total_ms,
            header_or_unknown(response->head, "x-quillora-asr-total-ms"),
            header_or_unknown(response->head, "x-quillora-asr-provider-ms"));
  const long status = response->head.status;
  if (status < 200 || status > 299)
    return fail(fmt::format("Quillora Cloud transcription failed with status {}: {}", status,
                            quote_outside_text(response->body)));
  auto text = parse_cloud_transcription_response(response->body);
  if (!text) return fail(fmt::format("Failed to parse Quillora Cloud response: {}", text.error().message));
  const auto trimmed = trim_unicode_whitespace(*text);
  // A reply that is well formed but holds only whitespace is an error, so the caller never gets an
  // empty text as a success.
  if (trimmed.empty()) return fail("Quillora Cloud returned an empty transcription");
  return std::string(trimmed);
}

}  // namespace quillora::dictation
