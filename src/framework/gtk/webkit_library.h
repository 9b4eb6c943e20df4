#pragma once

// The web engine (WebKitGTK) is loaded when the first window needs it, not with the
// program: linking it makes every start pay for its relocations, and a hidden launch
// never shows a page at all. Only the window host calls it, through this table.

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "core/result.h"

namespace quillora::framework::gtk {

#define QUILLORA_WEBKIT_FUNCTIONS(X) \
  X(jsc_value_get_context) \
  X(jsc_value_is_number) \
  X(jsc_value_is_string) \
  X(jsc_value_object_get_property) \
  X(jsc_value_to_double) \
  X(jsc_value_new_string) \
  X(jsc_value_to_string) \
  X(soup_message_headers_append) \
  X(soup_message_headers_new) \
  X(webkit_application_info_new) \
  X(webkit_application_info_set_name) \
  X(webkit_application_info_unref) \
  X(webkit_automation_session_set_application_info) \
  X(webkit_navigation_action_get_request) \
  X(webkit_navigation_policy_decision_get_navigation_action) \
  X(webkit_policy_decision_ignore) \
  X(webkit_policy_decision_use) \
  X(webkit_script_dialog_close) \
  X(webkit_script_dialog_confirm_set_confirmed) \
  X(webkit_script_dialog_get_dialog_type) \
  X(webkit_script_dialog_get_message) \
  X(webkit_script_dialog_ref) \
  X(webkit_script_dialog_unref) \
  X(webkit_script_message_reply_ref) \
  X(webkit_script_message_reply_return_value) \
  X(webkit_script_message_reply_unref) \
  X(webkit_security_manager_register_uri_scheme_as_cors_enabled) \
  X(webkit_security_manager_register_uri_scheme_as_secure) \
  X(webkit_settings_set_enable_developer_extras) \
  X(webkit_settings_set_enable_write_console_messages_to_stdout) \
  X(webkit_settings_set_hardware_acceleration_policy) \
  X(webkit_settings_set_javascript_can_open_windows_automatically) \
  X(webkit_uri_request_get_uri) \
  X(webkit_uri_scheme_request_finish_error) \
  X(webkit_uri_scheme_request_finish_with_response) \
  X(webkit_uri_scheme_request_get_uri) \
  X(webkit_uri_scheme_request_get_web_view) \
  X(webkit_uri_scheme_response_new) \
  X(webkit_uri_scheme_response_set_content_type) \
  X(webkit_uri_scheme_response_set_http_headers) \
  X(webkit_uri_scheme_response_set_status) \
  X(webkit_user_content_manager_add_script) \
  X(webkit_user_content_manager_new) \
  X(webkit_user_content_manager_register_script_message_handler_with_reply) \
  X(webkit_user_script_new) \
  X(webkit_user_script_unref) \
  X(webkit_web_context_get_security_manager) \
  X(webkit_web_context_new) \
  X(webkit_web_context_new_with_website_data_manager) \
  X(webkit_web_context_register_uri_scheme) \
  X(webkit_web_context_set_automation_allowed) \
  X(webkit_web_context_set_cache_model) \
  X(webkit_web_view_call_async_javascript_function) \
  X(webkit_web_view_get_settings) \
  X(webkit_web_view_get_type) \
  X(webkit_web_view_get_uri) \
  X(webkit_web_view_load_uri) \
  X(webkit_web_view_reload) \
  X(webkit_web_view_set_background_color) \
  X(webkit_website_data_manager_new)

struct WebKitFunctions {
#define QUILLORA_WEBKIT_MEMBER(name) decltype(&::name) name = nullptr;
  QUILLORA_WEBKIT_FUNCTIONS(QUILLORA_WEBKIT_MEMBER)
#undef QUILLORA_WEBKIT_MEMBER
};

// Loads the engine once per process and gives its functions; every later call (from
// any thread) gets the same answer, waiting while a load by another thread runs.
Result<const WebKitFunctions*> load_webkit();

// Starts loading the engine on a thread of its own, so that the first window finds it
// ready. Does nothing once a load started.
void preload_webkit();

// The loaded functions. Only for code that runs once load_webkit() succeeded: the
// callbacks of web engine objects, and the host after it made its web context.
const WebKitFunctions& wk();

}  // namespace quillora::framework::gtk
