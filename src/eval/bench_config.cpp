/*
 * Builds the settings the evaluation tools run with and finds the credential for the provider they
 * call. The settings start from the defaults and take environment overrides, provider first
 * because the model and base URL attach to it. For other providers the key comes from the
 * environment, then the settings, then the secure store. For the built-in cloud provider it comes
 * from the stored sign-in: the record is parsed, its refresh token exchanged if possible, and the
 * new token and merged record written back before use. When that path ends without a token, the
 * plain token entry is the last resort.
 */
#include "eval/bench_config.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "core/http_client.h"
#include "core/json.h"
#include "core/json_text_reader.h"
#include "core/text.h"
#include "core/utf8.h"
#include "llm/chat_target.h"
#include "settings/defaults.h"
#include "settings/secure_store.h"

namespace quillora::eval {

namespace {

bool is_blank(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

// Takes the host without its port, an IPv6 address still in brackets. The test works on the text
// alone and resolves no name, so a domain that merely begins with "127." is refused at its first
// part that is not a number.
bool is_loopback_host(std::string_view host) {
  const std::string lower = ascii_lower(host);
  if (lower == "localhost" || lower == "[::1]") return true;
  // 127.0.0.0/8 written as a dotted quad.
  if (!lower.starts_with("127.")) return false;
  int parts = 0;
  size_t start = 0;
  // The bound includes the end of the text so that a trailing dot gives one more, empty part,
  // which is refused. After a normal last part, start is one past the size and the loop ends.
  while (start <= lower.size()) {
    size_t end = lower.find('.', start);
    if (end == std::string::npos) end = lower.size();
    std::string_view part(lower.data() + start, end - start);
    // The length and digit tests come first: they leave at most three digits, so stoi cannot
    // throw. A part of 255 passes and 256 fails.
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoi(std::string(part)) > 255)
      return false;
    ++parts;
    start = end + 1;
  }
  // A short form such as 127.1 has two parts and is refused.
  return parts == 4;
}

// An error means the store could not be read; an empty optional in a good result means it holds no
// such entry. Callers treat the two differently.
Result<std::optional<std::string>> read_entry(const EvalServices& services, std::string_view name) {
  if (!services.credentials) return fail("Failed to access secure store: no credential store");
  return settings::secure_store_get(*services.credentials, name);
}

// The two arrays run in parallel, and the position is the field number parse_stored_cloud_session
// receives: 0 is the token, which is required, and 1 the refresh token, which may be absent.
// Reorder them together with that function.
constexpr std::array<std::string_view, 2> kSessionKeys = {"token", "refresh_token"};
constexpr std::array<bool, 2> kSessionRequired = {true, false};

constexpr std::string_view kNoCloudToken = "No Quillora Cloud auth token found in keyring for benchmark run";

// The token from the stored sign-in, refreshed when possible, or the reason there is none.
// The outer error ends the whole resolution (a refused account-service URL).
Result<tl::expected<std::string, std::string>> cloud_token_from_session(const EvalServices& services) {
  using Outcome = tl::expected<std::string, std::string>;
  auto session_entry = read_entry(services, settings::kAuthSessionEntry);
  // Store and parsing failures travel as the inner error, so resolve_bench_api_key can still try
  // the token entry and quote this reason if that is missing too.
  if (!session_entry) return Outcome(tl::unexpected(session_entry.error().message));
  if (*session_entry) {
    auto session = parse_stored_cloud_session(**session_entry);
    if (!session)
      return Outcome(tl::unexpected(fmt::format("Failed to parse stored cloud auth session: {}", session.error().message)));
    const auto base_url = auth_api_base_url(services.env);
    // Without a refresh token or an account-service URL there is nothing to exchange, and the
    // stored token is used as it is.
    if (session->refresh_token && !is_blank(*session->refresh_token) && base_url) {
      // Checked before the refresh token leaves the process. A refusal is the outer error, so no
      // fallback token hides a misconfigured URL.
      if (auto allowed = check_credential_url(*base_url); !allowed) return tl::unexpected(allowed.error());
      auto refreshed = refresh_cloud_session(*base_url, trim_unicode_whitespace(*session->refresh_token),
                                             services.refresh_timeout);
      // A refresh that gives nothing is not an error: control falls through to the stored token
      // below.
      if (refreshed) {
        // The merge comes before either write, so a record that cannot be merged leaves both
        // entries as they were.
        auto merged = merge_refreshed_session(**session_entry, *refreshed);
        if (!merged)
          return Outcome(tl::unexpected(fmt::format("Failed to serialize refreshed cloud session: {}", merged.error().message)));
        // The token entry is written first. If writing the session record then fails, the caller's
        // fallback reads this entry and still finds the new token.
        if (auto wrote = settings::secure_store_set(*services.credentials, settings::kAuthTokenEntry, refreshed->token);
            !wrote)
          return Outcome(tl::unexpected(wrote.error().message));
        if (auto wrote = settings::secure_store_set(*services.credentials, settings::kAuthSessionEntry, *merged); !wrote)
          return Outcome(tl::unexpected(wrote.error().message));
        return Outcome(refreshed->token);
      }
    }
    if (!is_blank(session->token)) return Outcome(session->token);
  }
  auto token = read_entry(services, settings::kAuthTokenEntry);
  if (!token) return Outcome(tl::unexpected(token.error().message));
  if (*token) return Outcome(**token);
  return Outcome(tl::unexpected(std::string(kNoCloudToken)));
}

// The stored record read in member order in time linear in its size. The ordered map's
// own insert looks for the key among every member already read, so a record of many
// members would take quadratic time; here each open object keeps an index of its keys. A
// repeated key keeps its first place and takes its last value, as the ordered parse does.
class OrderedRecordBuilder {
 public:
  using string_t = OrderedJson::string_t;
  using number_integer_t = OrderedJson::number_integer_t;
  using number_unsigned_t = OrderedJson::number_unsigned_t;
  using number_float_t = OrderedJson::number_float_t;
  using binary_t = OrderedJson::binary_t;

  // The handlers below are called by the JSON parser as it reads. Returning true lets it go on;
  // the depth limit in open and parse_error return false and stop it.
  bool null() { return put(OrderedJson(nullptr)); }
  bool boolean(bool value) { return put(OrderedJson(value)); }
  bool number_integer(number_integer_t value) { return put(OrderedJson(value)); }
  bool number_unsigned(number_unsigned_t value) { return put(OrderedJson(value)); }
  bool number_float(number_float_t value, const string_t&) { return put(OrderedJson(value)); }
  bool string(string_t& value) { return put(OrderedJson(std::move(value))); }
  bool binary(binary_t& value) { return put(OrderedJson::binary(std::move(value))); }
  bool start_object(std::size_t) { return open(OrderedJson::object()); }
  bool start_array(std::size_t) { return open(OrderedJson::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  // For {"a":1,"b":2,"a":3} the index maps a to 0 and b to 1; the second a finds 0 again, so the
  // result is {"a":3,"b":2}.
  bool key(string_t& name) {
    Frame& frame = frames_.back();
    // Reaches the vector beneath the ordered map, so that appending skips the map's own key
    // search.
    auto& members = static_cast<OrderedJson::object_t::Container&>(*frame.node->get_ptr<OrderedJson::object_t*>());
    // The index copies the name, which leaves the original free to be moved into the new member.
    auto [found, added] = frame.keys.try_emplace(name, members.size());
    if (added) members.emplace_back(std::move(name), nullptr);
    // Set again at each key because an append can move the members and leave an older pointer
    // dangling.
    frame.slot = &members[found->second].second;
    return true;
  }
  template <typename Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    error_ = error.what();
    return false;
  }

  OrderedJson& root() { return root_; }
  const std::optional<std::string>& error() const { return error_; }

 private:
  // One container still being filled. The node points into the tree under root_ and stays valid
  // because only the innermost open container grows; its ancestors do not change until it closes.
  struct Frame {
    OrderedJson* node;
    std::unordered_map<std::string, size_t> keys;  // objects only
    OrderedJson* slot = nullptr;                    // the value of the key just read
  };

  // Where the next value goes: the root, the open array's end or the last key's slot.
  OrderedJson* place(OrderedJson value) {
    // No open container means this is the top-level value, whether a scalar or a container.
    if (frames_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Frame& frame = frames_.back();
    if (frame.node->is_array()) {
      auto& items = *frame.node->get_ptr<OrderedJson::array_t*>();
      items.push_back(std::move(value));
      return &items.back();
    }
    *frame.slot = std::move(value);
    return frame.slot;
  }
  bool put(OrderedJson value) {
    place(std::move(value));
    return true;
  }
  bool open(OrderedJson container) {
    // Tested before the container is placed: with kMaxJsonDepth containers open, one more ends the
    // parse.
    if (frames_.size() >= static_cast<size_t>(kMaxJsonDepth)) {
      error_ = fmt::format("JSON nested deeper than {} levels", kMaxJsonDepth);
      return false;
    }
    // The frame points at the container's final place in the tree, so its contents are written
    // there directly and closing it only drops the frame.
    frames_.push_back({place(std::move(container)), {}, nullptr});
    return true;
  }
  bool close() {
    frames_.pop_back();
    return true;
  }

  OrderedJson root_;
  std::vector<Frame> frames_;
  std::optional<std::string> error_;
};

Result<OrderedJson> parse_ordered_record(std::string_view text) {
  OrderedRecordBuilder builder;
  const bool read = OrderedJson::sax_parse(text, &builder);
  // The default message covers a parse that stopped without leaving one.
  if (!read || builder.error()) return fail(quote_outside_text(builder.error().value_or("JSON could not be read")));
  // root() returns a reference, so without the move the whole tree would be copied.
  return std::move(builder.root());
}

}  // namespace

// With no lookup function every variable counts as unset.
std::optional<std::string> counting_variable(const EnvLookup& env, std::string_view name) {
  if (!env) return std::nullopt;
  auto value = env(name);
  if (!value || !is_valid_utf8(*value) || is_blank(*value)) return std::nullopt;
  return value;
}

Result<settings::AppSettings> bench_config_from_env(const EnvLookup& env) {
  settings::AppSettings config = settings::build_default_settings();
  // The tools measure the built-in provider unless told otherwise, also in a program whose
  // fresh settings choose none.
  if (config.post_process_provider_id.empty())
    config.post_process_provider_id = std::string(settings::kBuiltinProviderId);
  // Settled before the model and base URL, which both apply to the provider chosen here.
  if (auto provider = counting_variable(env, "QUILLORA_BENCH_PROVIDER_ID")) config.post_process_provider_id = *provider;
  if (auto model = counting_variable(env, "QUILLORA_BENCH_MODEL"))
    config.post_process_models.insert_or_assign(config.post_process_provider_id, *model);
  if (auto base_url = counting_variable(env, "QUILLORA_BENCH_BASE_URL")) {
    auto& providers = config.post_process_providers;
    auto entry = std::find_if(providers.begin(), providers.end(),
                              [&](const auto& p) { return p.id == config.post_process_provider_id; });
    // An unknown provider id is reported at this point only when a base URL is given, since there
    // is no entry to put it in.
    if (entry == providers.end())
      return fail(fmt::format("Unknown provider '{}' for benchmark", config.post_process_provider_id));
    entry->base_url = *base_url;
  }
  // Read directly, not through counting_variable, because blank and unset differ here: unset or
  // invalid UTF-8 gives "fr", blank keeps the default settings' language, and other text is taken
  // as it stands.
  std::optional<std::string> language = env ? env("QUILLORA_BENCH_LANGUAGE") : std::nullopt;
  if (!language || !is_valid_utf8(*language))
    config.selected_language = "fr";
  else if (!is_blank(*language))
    config.selected_language = *language;
  return config;
}

Result<settings::AppSettings> tool_configuration(const EvalServices& services) {
  return services.configuration ? services.configuration() : bench_config_from_env(services.env);
}

// Returns a copy, so the result does not depend on how long the configuration lives.
Result<settings::PostProcessProvider> active_tool_provider(const settings::AppSettings& config) {
  const settings::PostProcessProvider* active = llm::chat_provider(config, config.post_process_provider_id);
  if (!active) return fail("No active post-process provider configured");
  return *active;
}

Result<std::string> configured_tool_model(const settings::AppSettings& config, const std::string& provider_id) {
  std::string model = llm::chat_model(config, provider_id);
  if (is_blank(model)) return fail(fmt::format("No model configured for provider '{}'", provider_id));
  return model;
}

// A value that trims to nothing, such as a lone slash, is passed over and the next name is tried.
std::optional<std::string> auth_api_base_url(const EnvLookup& env) {
  for (std::string_view name : {"QUILLORA_AUTH_API_URL", "VITE_AUTH_API_URL"}) {
    auto value = env ? env(name) : std::nullopt;
    if (!value || !is_valid_utf8(*value)) continue;
    std::string url(trim_end_chars(trim_unicode_whitespace(*value), "/"));
    if (!url.empty()) return url;
  }
  return std::nullopt;
}

// Reads both the stored record and the refresh reply. A null token becomes an empty string, which
// callers catch with their blank test.
Result<StoredCloudSession> parse_stored_cloud_session(std::string_view text) {
  JsonTextReader reader(text);
  StoredCloudSession session;
  const json_read::RecordShape shape{"StoredCloudSession", kSessionKeys, kSessionRequired, false};
  auto read = reader.read_record(shape, [&](size_t field) -> TextStatus {
    auto value = reader.read_optional_string();
    if (!value) return tl::unexpected(value.error());
    if (field == 0)
      session.token = value->value_or(std::string());
    else
      session.refresh_token = std::move(*value);
    return {};
  });
  if (!read) return tl::unexpected(reader.to_error(read.error()));
  // The record reader stops after the closing brace; this check is what rejects text behind it.
  if (auto end = reader.end(); !end) return tl::unexpected(reader.to_error(end.error()));
  return session;
}

// Merging token "b" and no refresh token into {"user":1,"token":"a"} gives
// {"user":1,"token":"b","refresh_token":null}: an existing member keeps its place and a missing
// one is appended.
Result<std::string> merge_refreshed_session(std::string_view stored_text, const StoredCloudSession& refreshed) {
  try {
    auto parsed = parse_ordered_record(stored_text);
    if (!parsed) return fail(parsed.error().message);
    OrderedJson record = std::move(*parsed);
    // Stored text that is valid JSON but not an object is replaced by a record of the two members
    // alone.
    if (!record.is_object()) record = OrderedJson::object();
    record["token"] = refreshed.token;
    record["refresh_token"] = refreshed.refresh_token ? OrderedJson(*refreshed.refresh_token) : OrderedJson(nullptr);
    return record.dump();
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

std::optional<StoredCloudSession> refresh_cloud_session(std::string_view base_url, std::string_view refresh_token,
                                                        std::chrono::milliseconds timeout) {
  http::Request request;
  request.method = "POST";
  request.url = std::string(trim_end_chars(base_url, "/")) + "/auth/refresh";
  request.headers = {{"Content-Type", "application/json"}};
  // Serializing throws when the refresh token is not valid UTF-8; that counts as a failed refresh
  // like the others.
  try {
    request.body = Json{{"refresh_token", std::string(refresh_token)}}.dump();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  request.total_timeout = timeout;
  request.connect_timeout = timeout;
  request.authenticated = true;
  request.max_body_bytes = http::kMaxListBytes;
  auto response = http::send(request);
  if (!response || response->head.status < 200 || response->head.status > 299) return std::nullopt;
  auto session = parse_stored_cloud_session(response->body);
  if (!session) return std::nullopt;
  return *session;
}

Status check_credential_url(std::string_view url) {
  if (ascii_istarts_with(url, "https://")) return ok();
  if (ascii_istarts_with(url, "http://")) {
    std::string_view rest = url.substr(7);
    // The authority ends at the first slash, question mark or hash; with none of them, the rest of
    // the URL is kept.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    // User information ends at the last @. Dropping it makes "localhost@other" count as host
    // "other", not as loopback.
    if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    std::string_view host = rest;
    // The colons inside an IPv6 address are not a port separator, so a bracketed host is cut after
    // its bracket: "[::1]:8080" becomes "[::1]". Without a closing bracket the whole text stays
    // and matches no loopback form.
    if (host.starts_with("[")) {
      host = host.substr(0, host.find(']') == std::string_view::npos ? host.size() : host.find(']') + 1);
    } else if (auto colon = host.find(':'); colon != std::string_view::npos) {
      host = host.substr(0, colon);
    }
    if (is_loopback_host(host)) return ok();
  }
  return fail(fmt::format("Refusing to send credentials to non-HTTPS URL '{}'", url));
}

// Each source is tried only when the one before it has no usable value. The benchmark key variable
// is not consulted for the cloud provider, whose credential is the sign-in token.
Result<std::string> resolve_bench_api_key(const settings::AppSettings& settings, std::string_view provider_id,
                                          const EvalServices& services) {
  if (provider_id != kCloudProviderId) {
    if (auto key = counting_variable(services.env, "QUILLORA_BENCH_API_KEY")) return *key;
    if (auto stored = settings.post_process_api_keys.find(std::string(provider_id));
        stored != settings.post_process_api_keys.end() && !is_blank(stored->second))
      return stored->second;
    auto entry = read_entry(services, settings::post_process_api_key_entry(provider_id));
    // A store that cannot be read ends the search with its own error, not with the advice to
    // configure a key.
    if (!entry) return tl::unexpected(entry.error());
    if (*entry && !is_blank(**entry)) return **entry;
    return fail(fmt::format(
        "No API key available for provider '{}'. Set QUILLORA_BENCH_API_KEY or configure the provider in Quillora.",
        provider_id));
  }
  auto from_session = cloud_token_from_session(services);
  if (!from_session) return tl::unexpected(from_session.error());
  if (*from_session) return **from_session;
  // Reached when the session path ended with a reason, for example an unreadable record or a
  // failed write, possibly before it had looked at this entry.
  auto token = read_entry(services, settings::kAuthTokenEntry);
  if (!token) return tl::unexpected(token.error());
  if (*token) return **token;
  // The session path's reason goes in parentheses, so the message also tells why the sign-in gave
  // no token.
  return fail(fmt::format("{} ({})", kNoCloudToken, from_session->error()));
}

}  // namespace quillora::eval
