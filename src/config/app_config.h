#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillora::config {

// The maker's hosts the pages may reach.
inline constexpr std::string_view kWebsite = "https://quillora.com";
inline constexpr std::string_view kWebsiteWww = "https://www.quillora.com";
inline constexpr std::string_view kApiHost = QUILLORA_API_HOST;  // the build setting

// Where the end-to-end tests point the pages at an account service of their own; read
// only under the test-automation switch.
inline constexpr const char* kTestAccountServiceVariable = "QUILLORA_TEST_ACCOUNT_SERVICE";

// The origin "http://<loopback host>[:<port>]" that `address` names (a trailing "/"
// allowed, dropped), or none for any other text. Loopback hosts: 127.0.0.1, localhost, [::1].
std::optional<std::string> loopback_http_origin(std::string_view address);

// The account service the pages talk to: the build setting, unless `automation` is on
// and `test_value` is a loopback http origin. A refused value is reported on stderr.
std::string account_service_address(bool automation, const char* test_value);

// Where the end-to-end tests point the model downloads at an asset server of their own;
// read only under the test-automation switch.
inline constexpr const char* kTestModelAssetsVariable = "QUILLORA_TEST_MODEL_ASSETS";

// The model asset server: `built_in`, unless `automation` is on and `test_value` is a
// loopback http origin. A refused value is reported on stderr.
std::string model_asset_origin(bool automation, const char* test_value, std::string_view built_in);

// The content security policy of every page, directive by directive, in order; the
// pages may connect to `account_service`.
std::vector<std::pair<std::string, std::vector<std::string>>> content_security_directives(
    std::string_view account_service = kApiHost);

// The policy text: directives joined by "; ", each name and its sources by spaces.
std::string content_security_policy(std::string_view account_service = kApiHost);

}  // namespace quillora::config
