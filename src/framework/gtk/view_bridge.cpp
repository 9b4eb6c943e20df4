// The bridge between the pages and the application: the app origin's scheme (pages and
// large answers read a piece at a time), the pages' messages with their answers, and the
// events the application sends to the pages.

#include <gtk/gtk.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/thread_handoff.h"
#include "framework/answer_text.h"
#include "framework/app_origin.h"
#include "framework/asset_table.h"
#include "framework/gtk/answer_stream.h"
#include "framework/gtk/webkit_library.h"
#include "framework/gtk/window_host.h"
#include "framework/gtk/window_view.h"
#include "framework/page_bridge.h"
#include "framework/page_server.h"

#include <gio/gio.h>

namespace quillora::framework::gtk {

namespace {
constexpr std::string_view kTarget = kWindowsLog;
// A large answer the page has not gone on reading within this time is let go.
constexpr guint kParkedAnswerSeconds = 60;

void finish_not_found(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  wk().webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Runs `job` on the thread that runs the web engine (the default main context's owner):
// at once when called there, else queued to it.
void on_engine_thread(std::function<void()> job) {
  GMainContext* engine = g_main_context_default();
  if (g_main_context_is_owner(engine)) {
    job();
    return;
  }
  using Job = std::function<void()>;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  auto* queued = new Job(std::move(job));
  handed_over(queued);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        taken_over(data);
        (*static_cast<Job*>(data))();
        return G_SOURCE_REMOVE;
      },
      queued, [](gpointer data) {
        taken_over(data);
        delete static_cast<Job*>(data);
      });
  g_source_attach(source, engine);
  g_source_unref(source);
}

// Hands a text to the page as the reply to its message.
using ReplyText = std::function<void(const std::string&)>;
}  // namespace

struct WindowHost::ParkedAnswer {
  std::string label;  // the window whose page may read it
  std::shared_ptr<AnswerText> text;
  std::shared_ptr<void> keep;
  guint expiry = 0;
  // Set by the engine's reading thread: a piece is on its way; the last one was; when a
  // piece last began or ended (g_get_monotonic_time).
  std::atomic<bool> reading{false};
  std::atomic<bool> ended{false};
  std::atomic<gint64> touched{0};
};

// The GLib callbacks of the bridge, with access to the host.
struct BridgeCallbacks {
  static void scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* host = static_cast<WindowHost*>(data);
    auto app = host->app();
    std::string path = app_uri_path(wk().webkit_uri_scheme_request_get_uri(request));
    if (const std::string ticket = bridge_answer_ticket(path); !ticket.empty()) return answer_request(host, request, ticket);
    if (!app || !app->manifest().assets || path.empty()) return finish_not_found(request);
    PageValues values = app->manifest().page_values;
    auto language = app->state<PageLanguageSource>();
    values.emplace_back(kPageLanguagePlaceholder,
                        page_language(language && language->current ? language->current() : std::string()));
    PageResponse page = serve_page(*app->manifest().assets, path, app->manifest().content_security_policy, values);
    GBytes* bytes = g_bytes_new(page.body.data(), page.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = wk().webkit_uri_scheme_response_new(stream, static_cast<gint64>(page.body.size()));
    wk().webkit_uri_scheme_response_set_status(response, static_cast<guint>(page.status), nullptr);
    std::string mime = page.content_type.substr(0, page.content_type.find(';'));
    wk().webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    SoupMessageHeaders* headers = wk().soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    wk().soup_message_headers_append(headers, "Content-Type", page.content_type.c_str());
    for (const auto& [name, value] : page.headers) wk().soup_message_headers_append(headers, name.c_str(), value.c_str());
    wk().webkit_uri_scheme_response_set_http_headers(response, headers);
    wk().webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // A page reading the next piece of a large answer its call was given: only the web view
  // of the window it was made for, a piece at a time (see kBridgeAnswerPieceBytes).
  static void answer_request(WindowHost* host, WebKitURISchemeRequest* request, const std::string& ticket) {
    WebKitWebView* from = wk().webkit_uri_scheme_request_get_web_view(request);
    auto parked = host->find_answer(ticket);
    const WindowHost::View* owner = parked ? host->find(parked->label) : nullptr;
    if (!parked || !owner || owner->web_view != from) {
      if (parked) log::warn(kTarget, "refused an answer to a page of another window than the one it was made for");
      return finish_not_found(request);
    }
    if (parked->ended || parked->reading.exchange(true)) {
      log::warn(kTarget, "refused a second reader of an answer a page is reading");
      return finish_not_found(request);
    }
    parked->touched = g_get_monotonic_time();
    std::weak_ptr<WindowHost> weak_host = host->weak_from_this();
    auto done = [parked, weak_host, ticket](bool ended) {
      parked->touched = g_get_monotonic_time();
      if (ended) {
        // The value, and what the answer keeps alive, go as soon as the last byte is read.
        parked->ended = true;
        parked->text.reset();
        parked->keep.reset();
        on_engine_thread([weak_host, ticket] {
          if (auto alive = weak_host.lock()) alive->drop_answer(ticket);
        });
      }
      parked->reading = false;
    };
    GInputStream* stream = answer_piece_stream(parked->text, kBridgeAnswerPieceBytes, std::move(done));
    WebKitURISchemeResponse* response = wk().webkit_uri_scheme_response_new(stream, -1);
    wk().webkit_uri_scheme_response_set_status(response, 200, nullptr);
    wk().webkit_uri_scheme_response_set_content_type(response, "application/json");
    SoupMessageHeaders* headers = wk().soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    wk().soup_message_headers_append(headers, "Content-Type", "application/json; charset=utf-8");
    wk().soup_message_headers_append(headers, "Cache-Control", "no-store");
    wk().webkit_uri_scheme_response_set_http_headers(response, headers);
    wk().webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // A page's message: the label is the one bound to this web view when it was made.
  static gboolean script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer data) {
    auto* view = static_cast<WindowHost::View*>(data);
    auto app = view->host->app();
    if (!app) return FALSE;
    KeepingBridgeReply answer = page_answer(*view, app, reply_to(reply, value));
    // A text longer than the bridge takes is refused by its length, before it is copied
    // out of the page (the length counts UTF-16 units: the bridge checks bytes again).
    if (longer_than_bridge_takes(value)) {
      log::warn(kTarget, "refused a bridge message longer than {} characters", kMaxBridgeMessageBytes);
      answer(false, OrderedJson(kBridgeMessageTooLarge), {});
      return TRUE;
    }
    gchar* text = wk().jsc_value_is_string(value) ? wk().jsc_value_to_string(value) : nullptr;
    const gchar* page = wk().webkit_web_view_get_uri(view->web_view);
    handle_bridge_message(*app, view->label, page ? page : "", view->bridge_token, text ? text : "",
                          std::move(answer));
    g_free(text);
    return TRUE;
  }

  // The reply to a page's message, to be given once from the main thread. The reply and
  // the script context are the web engine's: they are let go on the thread that runs it,
  // also when the last holder is a command's worker thread (an engine object released
  // elsewhere races the engine's own use of its script contexts). The context the message
  // came in is the engine's shared one, which the engine lets go after some idle seconds:
  // an answer that took longer (a meeting's import) left our reference the last, and
  // letting it go destroyed that context's virtual machine at a moment the engine does not
  // expect, which corrupted its heap. Such a context is kept for the program's life
  // instead (one per such answer at most, and only when nothing else holds it); a value
  // made in a context of our own is no way out: the engine failed to free it.
  static ReplyText reply_to(WebKitScriptMessageReply* reply, JSCValue* value) {
    struct Pending {
      WebKitScriptMessageReply* reply;
      JSCContext* context;
    };
    auto pending = std::shared_ptr<Pending>(
        new Pending{wk().webkit_script_message_reply_ref(reply),
                    static_cast<JSCContext*>(g_object_ref(wk().jsc_value_get_context(value)))},
        [](Pending* done) {
          on_engine_thread([done] {
            wk().webkit_script_message_reply_unref(done->reply);
            if (G_OBJECT(done->context)->ref_count == 1)
              contexts_kept().push_back(done->context);
            else
              g_object_unref(done->context);
            delete done;
          });
        });
    return [pending](const std::string& text) {
      JSCValue* js = wk().jsc_value_new_string(pending->context, text.c_str());
      wk().webkit_script_message_reply_return_value(pending->reply, js);
      g_object_unref(js);
    };
  }

  // Script contexts whose last reference was ours; only the engine's thread touches it.
  static std::vector<JSCContext*>& contexts_kept() {
    static std::vector<JSCContext*> kept;
    return kept;
  }

  // What the application answers the page's message with, from any thread: the answer
  // is given on the main thread.
  static KeepingBridgeReply page_answer(const WindowHost::View& view, const std::shared_ptr<App>& app,
                                        ReplyText reply_text) {
    std::weak_ptr<App> weak = app;
    std::weak_ptr<WindowHost> weak_host = view.host->weak_from_this();
    return [weak, weak_host, reply_text = std::move(reply_text), label = view.label](
               bool success, OrderedJson result, AnswerHold hold) {
      auto owner = weak.lock();
      if (!owner) return;
      std::function<void()> send =
          hold.source || json_bytes_at_least(result, kMinFetchedAnswerBytes) >= kMinFetchedAnswerBytes
              ? send_fetched(weak_host, label, reply_text, success, std::move(result), std::move(hold))
              : send_inline(reply_text, success, std::move(result));
      if (owner->is_main_thread())
        send();
      else
        owner->run_on_main(std::move(send));
    };
  }

  // A large answer: the reply names it and the page reads it from our origin, written
  // from the value (or made by its source) as it is read. Handed to the web view in the
  // reply, the engine would copy it into a script string, a serialised value and a
  // message.
  static std::function<void()> send_fetched(const std::weak_ptr<WindowHost>& weak_host, const std::string& label,
                                            const ReplyText& reply_text, bool success, OrderedJson result,
                                            AnswerHold hold) {
    auto text = hold.source ? std::make_shared<AnswerText>(std::move(hold.source))
                            : std::make_shared<AnswerText>(success, std::move(result));
    auto parked = std::make_shared<WindowHost::ParkedAnswer>();
    parked->label = label;
    parked->text = std::move(text);
    parked->keep = std::move(hold.keep);
    return [reply_text, weak_host, parked] {
      auto host = weak_host.lock();
      auto ticket = host ? host->park_answer(parked->label, parked) : std::nullopt;
      reply_text(ticket ? bridge_fetch_reply(*ticket)
                        : bridge_answer_text(false, OrderedJson(kBridgeAnswerUnreadable)));
    };
  }

  // The answer travels as JSON text that the page parses: data, never script.
  static std::function<void()> send_inline(const ReplyText& reply_text, bool success, OrderedJson result) {
    auto text = std::make_shared<std::string>(bridge_answer_text(success, std::move(result)));
    return [reply_text, text] {
      reply_text(*text);
      std::string().swap(*text);  // the page's copy is made: ours goes at once
    };
  }

  static bool longer_than_bridge_takes(JSCValue* value) {
    if (!wk().jsc_value_is_string(value)) return false;
    JSCValue* length = wk().jsc_value_object_get_property(value, "length");
    const bool too_long = length && wk().jsc_value_is_number(length) &&
                          wk().jsc_value_to_double(length) > static_cast<double>(kMaxBridgeMessageBytes);
    if (length) g_object_unref(length);
    return too_long;
  }
};

void WindowHost::register_app_scheme() {
  std::string scheme(kAppScheme);
  wk().webkit_web_context_register_uri_scheme(context_, scheme.c_str(), BridgeCallbacks::scheme_request, this, nullptr);
  WebKitSecurityManager* security = wk().webkit_web_context_get_security_manager(context_);
  wk().webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  wk().webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

WebKitUserContentManager* WindowHost::bridge_content(View& view) {
  WebKitUserContentManager* content = wk().webkit_user_content_manager_new();
  std::string script = bridge_user_script(view.bridge_token);
  WebKitUserScript* user_script = wk().webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  wk().webkit_user_content_manager_add_script(content, user_script);
  wk().webkit_user_script_unref(user_script);
  std::string channel(kBridgeChannel);
  std::string signal = "script-message-with-reply-received::" + channel;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(BridgeCallbacks::script_message), &view);
  wk().webkit_user_content_manager_register_script_message_handler_with_reply(content, channel.c_str(), nullptr);
  return content;
}

std::optional<std::string> WindowHost::park_answer(const std::string& label, std::shared_ptr<ParkedAnswer> answer) {
  if (!find(label)) return std::nullopt;
  auto ticket = make_bridge_token();
  if (!ticket) {
    log::error(kTarget, "{}", ticket.error().message);
    return std::nullopt;
  }
  struct Expiry {
    std::weak_ptr<WindowHost> host;
    std::string ticket;
  };
  answer->touched = g_get_monotonic_time();
  answer->expiry = g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, kParkedAnswerSeconds,
      [](gpointer data) -> gboolean {
        auto* expiry = static_cast<Expiry*>(data);
        auto host = expiry->host.lock();
        if (!host) return G_SOURCE_REMOVE;
        auto it = host->parked_answers_.find(expiry->ticket);
        if (it == host->parked_answers_.end()) return G_SOURCE_REMOVE;
        ParkedAnswer& unread = *it->second;
        const gint64 idle = g_get_monotonic_time() - unread.touched;
        if (unread.reading || idle < gint64{kParkedAnswerSeconds} * G_USEC_PER_SEC) return G_SOURCE_CONTINUE;
        log::warn(kTarget, "the page of window '{}' did not read an answer to its end: it is let go", unread.label);
        unread.expiry = 0;  // this very timer, ending now
        host->parked_answers_.erase(it);
        return G_SOURCE_REMOVE;
      },
      new Expiry{weak_from_this(), *ticket}, [](gpointer data) { delete static_cast<Expiry*>(data); });
  parked_answers_.emplace(*ticket, std::move(answer));
  return *ticket;
}

std::shared_ptr<WindowHost::ParkedAnswer> WindowHost::find_answer(const std::string& ticket) {
  auto it = parked_answers_.find(ticket);
  return it == parked_answers_.end() ? nullptr : it->second;
}

void WindowHost::drop_answer(const std::string& ticket) {
  auto it = parked_answers_.find(ticket);
  if (it == parked_answers_.end()) return;
  if (it->second->expiry) g_source_remove(it->second->expiry);
  parked_answers_.erase(it);
}

void WindowHost::drop_answers(const std::string& label) {
  for (auto it = parked_answers_.begin(); it != parked_answers_.end();) {
    if (it->second->label != label) {
      ++it;
      continue;
    }
    if (it->second->expiry) g_source_remove(it->second->expiry);
    it = parked_answers_.erase(it);
  }
}

void WindowHost::drop_all_answers() {
  for (auto& [ticket, answer] : parked_answers_)
    if (answer->expiry) g_source_remove(answer->expiry);
  parked_answers_.clear();
}

void WindowHost::deliver(const std::optional<std::string>& label, std::string_view event, const OrderedJson& payload) {
  auto app = this->app();
  if (!app) return;
  std::weak_ptr<WindowHost> weak = weak_from_this();
  auto send = [weak, label, message = bridge_event_message(event, payload)] {
    auto host = weak.lock();
    if (!host) return;
    std::string body(bridge_event_function());
    for (const auto& [view_label, view] : host->views_) {
      if ((label && *label != view_label) || !view->web_view) continue;
      const gchar* uri = wk().webkit_web_view_get_uri(view->web_view);
      if (!uri || !is_app_origin_uri(uri)) continue;
      // The event goes to the page as an argument value, never as script text. The engine
      // does not take the floating reference of the arguments: ours is dropped after the
      // call, or every event's message would stay in memory for good.
      GVariantDict dict;
      g_variant_dict_init(&dict, nullptr);
      g_variant_dict_insert(&dict, "message", "s", message.c_str());
      GVariant* arguments = g_variant_ref_sink(g_variant_dict_end(&dict));
      wk().webkit_web_view_call_async_javascript_function(view->web_view, body.c_str(), -1, arguments, nullptr, nullptr,
                                                          nullptr, nullptr, nullptr);
      g_variant_unref(arguments);
    }
  };
  // Always through the main loop's queue, also from the main thread: events emitted on
  // different threads then reach the pages in the order they were emitted (a hide sent
  // from the main thread must not overtake a show queued by another thread just before).
  app->run_on_main(std::move(send));
}

}  // namespace quillora::framework::gtk
