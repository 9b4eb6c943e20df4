#include "framework/gtk/ayatana_tray.h"

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <atomic>

#include "core/log.h"
#include "framework/gtk/main_thread.h"
#include "platform/linux/dbus_replies.h"

// The indicator library asks for the tray host's proxy on its own connection as soon as
// the host's name answers, but that connection reaches it through GLib's thread pool as
// well, and on a busy machine it sometimes arrives later: the call is then made without
// a connection, GLib refuses it with a critical and the item never registers. The
// connection the library means is the process's shared session bus, so a proxy asked
// for without a connection is made on that one. Every other call is passed on as made.
namespace {
using ProxyNew = void (*)(GDBusConnection*, GDBusProxyFlags, GDBusInterfaceInfo*, const gchar*, const gchar*,
                          const gchar*, GCancellable*, GAsyncReadyCallback, gpointer);
// GLib's own, looked up once, when the tray is made: dlsym takes the dynamic loader's
// lock, which the web engine's load holds for its whole length, and a registration (with
// a tray host that appears later, too) must not wait for that.
ProxyNew real_proxy_new() {
  static const ProxyNew real = reinterpret_cast<ProxyNew>(dlsym(RTLD_NEXT, "g_dbus_proxy_new"));
  return real;
}
}  // namespace

extern "C" void g_dbus_proxy_new(GDBusConnection* connection, GDBusProxyFlags flags, GDBusInterfaceInfo* info,
                                 const gchar* name, const gchar* object_path, const gchar* interface_name,
                                 GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user_data) {
  const ProxyNew real = real_proxy_new();
  static std::atomic<bool> told{false};
  GDBusConnection* session = nullptr;
  if (connection == nullptr) {
    session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!told.exchange(true))
      quillora::log::info("quillora_app_lib::framework::tray", "a D-Bus proxy for {} was asked for without a connection; {}",
                          object_path ? object_path : "(no path)",
                          session ? "made on the session bus" : "no session bus: not made");
    if (!session) return;  // as GLib does: nothing is made and the callback never runs
    connection = session;
  }
  if (real) real(connection, flags, info, name, object_path, interface_name, cancellable, callback, user_data);
  if (session) g_object_unref(session);
}

namespace quillora::framework::gtk {

namespace {
struct ItemData {
  AyatanaTray* tray;
  std::string id;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* item = static_cast<ItemData*>(data);
  item->tray->activated(item->id);
}

void free_item(gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }

void on_connection_changed(AppIndicator*, gboolean connected, gpointer data) {
  static_cast<AyatanaTray*>(data)->connection_changed(connected != FALSE);
}

// "Ctrl+Q", "Ctrl+,": modifiers (Ctrl, Shift, Alt) and one key, joined by "+"; the key
// is a single character or a key name. False for anything else.
bool parse_accelerator(const std::string& text, guint& key, GdkModifierType& mods) {
  mods = GdkModifierType(0);
  // The key follows the last "+", unless the key is "+" itself.
  size_t split = text.size() >= 2 && text.back() == '+' ? text.size() - 2 : text.rfind('+');
  const std::string name = split == std::string::npos ? text : text.substr(split + 1);
  size_t start = 0;
  while (split != std::string::npos && start <= split) {
    size_t end = text.find('+', start);
    if (end == std::string::npos || end > split) end = split;
    const std::string part = text.substr(start, end - start);
    if (part == "Ctrl" || part == "Control")
      mods = GdkModifierType(mods | GDK_CONTROL_MASK);
    else if (part == "Shift")
      mods = GdkModifierType(mods | GDK_SHIFT_MASK);
    else if (part == "Alt")
      mods = GdkModifierType(mods | GDK_MOD1_MASK);
    else
      return false;
    start = end + 1;
  }
  if (name.empty() || !g_utf8_validate(name.c_str(), static_cast<gssize>(name.size()), nullptr)) return false;
  key = g_utf8_strlen(name.c_str(), -1) == 1 ? gdk_unicode_to_keyval(g_unichar_tolower(g_utf8_get_char(name.c_str())))
                                              : gdk_keyval_from_name(name.c_str());
  return key != 0 && key != GDK_KEY_VoidSymbol;
}
}  // namespace

Result<bool> status_notifier_host() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus || g_dbus_connection_is_closed(bus)) {
    std::string why = error ? error->message : "the connection is closed";
    if (error) g_error_free(error);
    if (bus) g_object_unref(bus);
    return fail("no desktop session bus (" + why + "), so no tray can show the icon");
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
      nullptr, &error);
  Result<bool> present = false;
  if (reply) {
    present = platform::dbus::name_has_owner_of(reply);
    g_variant_unref(reply);
  } else {
    present = fail(std::string("the session bus did not answer (") + (error ? error->message : "unknown error") + ")");
  }
  if (error) g_error_free(error);
  g_object_unref(bus);
  return present;
}

Result<std::shared_ptr<AyatanaTray>> AyatanaTray::create(std::weak_ptr<App> app, const std::string& id,
                                                         const std::string& icon_path) {
  auto owner = app.lock();
  if (!owner) return fail("the application is gone");
  std::shared_ptr<AyatanaTray> tray(new AyatanaTray(app));
  (void)real_proxy_new();
  Status made = call_on_main_status(*owner, [tray, id, icon_path]() -> Status {
    tray->indicator_ = app_indicator_new(id.c_str(), icon_path.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!tray->indicator_) return fail("cannot create the tray indicator");
    // The indicator registers with the tray host over the bus while the main loop runs;
    // the tray lives as long as the indicator, which it lets go of first.
    g_signal_connect(tray->indicator_, "connection-changed", G_CALLBACK(on_connection_changed), tray.get());
    tray->menu_ = gtk_menu_new();
    g_object_ref_sink(tray->menu_);
    // The items' accelerators are shown beside them (and exported to the tray host).
    // The tray keeps its own reference: the items' labels use the group until they are
    // destroyed, which may be after the menu lets go of it.
    tray->accelerators_ = gtk_accel_group_new();
    gtk_menu_set_accel_group(GTK_MENU(tray->menu_), tray->accelerators_);
    app_indicator_set_menu(tray->indicator_, GTK_MENU(tray->menu_));
    app_indicator_set_status(tray->indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return ok();
  });
  if (!made) return tl::unexpected(made.error());
  owner->when_loop_ends([weak = std::weak_ptr<AyatanaTray>(tray)] {
    if (auto held = weak.lock()) held->release();
  });
  return tray;
}

AyatanaTray::~AyatanaTray() { release(); }

void AyatanaTray::release() {
  // The indicator first: it stops exporting the menu, so taking the items down schedules
  // nothing more on the bus. Then the menu with its items, while the accelerator group
  // their labels show is still alive, and the group last.
  if (indicator_) {
    g_signal_handlers_disconnect_by_data(indicator_, this);
    g_object_unref(indicator_);
    indicator_ = nullptr;
  }
  if (menu_) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
    menu_ = nullptr;
  }
  if (accelerators_) g_object_unref(accelerators_);
  accelerators_ = nullptr;
}

Status AyatanaTray::set_icon(const std::string& icon_path) {
  auto app = app_.lock();
  if (!app) return fail("the application is gone");
  return call_on_main_status(*app, [this, icon_path]() -> Status {
    app_indicator_set_icon_full(indicator_, icon_path.c_str(), "Quillora");
    return ok();
  });
}

Status AyatanaTray::set_menu(const std::vector<TrayMenuItem>& items) {
  auto app = app_.lock();
  if (!app) return fail("the application is gone");
  return call_on_main_status(*app, [this, items]() -> Status {
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
    for (GList* child = children; child; child = child->next) gtk_widget_destroy(GTK_WIDGET(child->data));
    g_list_free(children);
    for (const auto& item : items) {
      GtkWidget* widget = item.id.empty() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(widget, item.enabled);
      guint key = 0;
      GdkModifierType mods{};
      if (!item.id.empty() && !item.accelerator.empty() && parse_accelerator(item.accelerator, key, mods))
        gtk_widget_add_accelerator(widget, "activate", gtk_menu_get_accel_group(GTK_MENU(menu_)), key, mods,
                                   GTK_ACCEL_VISIBLE);
      if (!item.id.empty())
        g_signal_connect_data(widget, "activate", G_CALLBACK(on_item_activate), new ItemData{this, item.id}, free_item,
                              GConnectFlags{});
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
      gtk_widget_show(widget);
    }
    return ok();
  });
}

Status AyatanaTray::set_visible(bool visible) {
  auto app = app_.lock();
  if (!app) return fail("the application is gone");
  return call_on_main_status(*app, [this, visible]() -> Status {
    app_indicator_set_status(indicator_, visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    return ok();
  });
}

Status AyatanaTray::set_tooltip(const std::string& text) {
  auto app = app_.lock();
  if (!app) return fail("the application is gone");
  return call_on_main_status(*app, [this, text]() -> Status {
    app_indicator_set_title(indicator_, text.c_str());
    return ok();
  });
}

void AyatanaTray::on_menu_event(std::function<void(const std::string&)> handler) {
  std::lock_guard lock(handler_mutex_);
  handler_ = std::move(handler);
}

void AyatanaTray::when_registered(std::function<void()> fn) {
  {
    std::lock_guard lock(handler_mutex_);
    if (!registered_) {
      on_registered_.push_back(std::move(fn));
      return;
    }
  }
  if (auto app = app_.lock()) app->run_on_main(std::move(fn));
}

void AyatanaTray::on_host_change(std::function<void(bool registered)> fn) {
  std::lock_guard lock(handler_mutex_);
  on_host_change_ = std::move(fn);
}

void AyatanaTray::connection_changed(bool connected) {
  log::debug("quillora_app_lib::framework::tray", "tray item {} the tray host", connected ? "registered with" : "lost");
  std::vector<std::function<void()>> waiting;
  std::function<void(bool)> host_change;
  {
    std::lock_guard lock(handler_mutex_);
    registered_ = connected;
    if (connected) waiting.swap(on_registered_);
    host_change = on_host_change_;
  }
  for (auto& fn : waiting) fn();
  if (host_change) host_change(connected);
}

void AyatanaTray::activated(const std::string& id) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(handler_mutex_);
    handler = handler_;
  }
  if (handler) handler(id);
}

}  // namespace quillora::framework::gtk
