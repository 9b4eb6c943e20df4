#include "framework/gtk/gtk_clipboard.h"

#include <gtk/gtk.h>

#include <atomic>

#include "framework/gtk/main_thread.h"

namespace quillora::framework::gtk {

// What the latest offer of ours looks like from other threads.
struct OwnState {
  std::atomic<uint64_t> generation{0};
  std::atomic<bool> ours{false};
  std::atomic<bool> read{false};
};

// One ownership of the clipboard: the texts served and whose it is.
struct GtkClipboard::Offer {
  std::shared_ptr<OwnState> state;
  uint64_t generation = 0;
  std::string text;
  std::optional<std::string> html;
};

namespace {

constexpr guint kTextInfo = 1;
constexpr guint kHtmlInfo = 2;

void serve(::GtkClipboard*, GtkSelectionData* data, guint info, gpointer user) {
  auto* offer = static_cast<GtkClipboard::Offer*>(user);
  if (info == kHtmlInfo && offer->html) {
    gtk_selection_data_set(data, gdk_atom_intern_static_string("text/html"), 8,
                           reinterpret_cast<const guchar*>(offer->html->data()), static_cast<gint>(offer->html->size()));
  } else {
    gtk_selection_data_set_text(data, offer->text.data(), static_cast<gint>(offer->text.size()));
  }
  if (offer->state->generation.load() == offer->generation) offer->state->read.store(true);
}

void cleared(::GtkClipboard*, gpointer user) {
  auto* offer = static_cast<GtkClipboard::Offer*>(user);
  if (offer->state->generation.load() == offer->generation) offer->state->ours.store(false);
  delete offer;
}

}  // namespace

GtkClipboard::GtkClipboard(std::weak_ptr<App> app) : app_(std::move(app)), state_(std::make_shared<OwnState>()) {}
GtkClipboard::~GtkClipboard() = default;

Result<std::string> GtkClipboard::read_text() {
  auto app = app_.lock();
  if (!app) return fail("the application is gone");
  return call_on_main<std::string>(*app, []() -> Result<std::string> {
    ::GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gchar* text = gtk_clipboard_wait_for_text(clipboard);
    std::string result = text ? text : "";
    g_free(text);
    return result;
  });
}

Result<std::string> GtkClipboard::read_primary_text() {
  auto app = app_.lock();
  if (!app) return fail("the application is gone");
  return call_on_main<std::string>(*app, []() -> Result<std::string> {
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_PRIMARY));
    std::string result = text ? text : "";
    g_free(text);
    return result;
  });
}

Status GtkClipboard::offer(std::string text, std::optional<std::string> html) {
  auto app = app_.lock();
  if (!app) return fail("the application is gone");
  return call_on_main_status(*app, [state = state_, text = std::move(text), html = std::move(html)]() -> Status {
    ::GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    if (html) gtk_target_list_add(list, gdk_atom_intern_static_string("text/html"), 0, kHtmlInfo);
    gtk_target_list_add_text_targets(list, kTextInfo);
    gint count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    gtk_target_list_unref(list);
    // The previous offer's clear callback runs inside the set call: bump the generation
    // first so that it no longer speaks for the state.
    const uint64_t generation = state->generation.fetch_add(1) + 1;
    auto* offer = new Offer{state, generation, text, html};
    gboolean set = gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count), serve, cleared, offer);
    gtk_target_table_free(targets, count);
    if (!set) {
      delete offer;
      state->ours.store(false);
      return fail("could not take the clipboard");
    }
    state->read.store(false);
    state->ours.store(true);
    return ok();
  });
}

Status GtkClipboard::write_text(const std::string& text) { return offer(text, std::nullopt); }

Status GtkClipboard::write_html(const std::string& html, const std::string& alt_text) { return offer(alt_text, html); }

bool GtkClipboard::holds_own_text() { return state_->ours.load(); }

bool GtkClipboard::own_text_read() { return state_->read.load(); }

}  // namespace quillora::framework::gtk
