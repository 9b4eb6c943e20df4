"""A desktop panel for the end-to-end scripts: tray_host_service.py owns the tray host's
name on the session bus, and this side reads the registered item's menu over dbusmenu
and clicks its entries as a panel does."""
import os
import queue
import subprocess
import threading

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


class TrayPanel:
    """The tray host, started with `start` and ended with `stop`; `wait_for_item` reads the
    next item's registration (the program's tray icon)."""

    def __init__(self, env):
        self.env = env
        self.process = self.lines = None
        self.service = self.path = self.menu_path = None
        address = env["DBUS_SESSION_BUS_ADDRESS"]
        self.bus = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)

    def start(self, timeout=20):
        """The host owns its name; False when another one has it."""
        self.process = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "tray_host_service.py")],
                                        env=self.env, stdout=subprocess.PIPE, text=True)
        # What the host prints, line by line, read on a thread of its own: a wait for a
        # line has a limit.
        self.lines = queue.Queue()
        threading.Thread(target=lambda out, lines: [lines.put(line) for line in out],
                         args=(self.process.stdout, self.lines), daemon=True).start()
        return self._next_line(timeout) == ["ready"]

    def _next_line(self, timeout):
        try:
            return self.lines.get(timeout=timeout).split()
        except queue.Empty:
            return []

    def wait_for_item(self, timeout=20):
        """The registration of the next item (the host prints it as it comes); False when
        none came within `timeout` seconds."""
        line = self._next_line(timeout)
        if len(line) != 3 or line[0] != "registered":
            return False
        self.service, self.path, self.menu_path = line[1], line[2], None
        return True

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)
        self.process = None

    def _call(self, path, interface, method, args, reply_type):
        return self.bus.call_sync(self.service, path, interface, method, args, GLib.VariantType(reply_type),
                                  Gio.DBusCallFlags.NONE, 10000, None).unpack()

    def menu(self):
        """The visible top-level entries as (id, label); a separator's label is "-"."""
        if self.menu_path is None:
            self.menu_path = self._call(self.path, "org.freedesktop.DBus.Properties", "Get",
                                        GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")), "(v)")[0]
        _, layout = self._call(self.menu_path, "com.canonical.dbusmenu", "GetLayout",
                               GLib.Variant("(iias)", (0, 1, [])), "(u(ia{sv}av))")
        entries = []
        for child_id, props, _ in layout[2]:
            if props.get("visible", True):
                entries.append((child_id, "-" if props.get("type") == "separator" else props.get("label", "")))
        return entries

    def click(self, label):
        """Clicks the entry `label`; False when the menu has none."""
        for entry_id, entry_label in self.menu():
            if entry_label == label:
                self._call(self.menu_path, "com.canonical.dbusmenu", "Event",
                           GLib.Variant("(isvu)", (entry_id, "clicked", GLib.Variant("i", 0), 0)), "()")
                return True
        return False
