#!/usr/bin/python3
"""A secrets service that owns its name on the session bus and never answers, as a locked
keyring whose prompt nobody sees: every call to it waits out the caller's own timeout.
It prints "ready" once it owns the name, then serves nothing until it is ended.
Usage: silent_secrets_service.py
"""
import signal
import sys
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

SERVICE_XML = """<node><interface name='org.freedesktop.Secret.Service'>
  <method name='OpenSession'><arg type='s' direction='in'/><arg type='v' direction='in'/>
    <arg type='v' direction='out'/><arg type='o' direction='out'/></method>
  <method name='SearchItems'><arg type='a{ss}' direction='in'/>
    <arg type='ao' direction='out'/><arg type='ao' direction='out'/></method>
  <method name='Unlock'><arg type='ao' direction='in'/>
    <arg type='ao' direction='out'/><arg type='o' direction='out'/></method>
  <method name='GetSecrets'><arg type='ao' direction='in'/><arg type='o' direction='in'/>
    <arg type='a{o(oayays)}' direction='out'/></method>
  <method name='ReadAlias'><arg type='s' direction='in'/><arg type='o' direction='out'/></method>
  <property name='Collections' type='ao' access='read'/>
</interface></node>"""


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    # The calls and property reads are handed to this thread's main context, which never
    # runs: none is answered.
    node = Gio.DBusNodeInfo.new_for_xml(SERVICE_XML)
    bus.register_object("/org/freedesktop/secrets", node.interfaces[0], lambda *args: None,
                        lambda *args: None, None)
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                          GLib.Variant("(su)", ("org.freedesktop.secrets", 4)), GLib.VariantType("(u)"),
                          Gio.DBusCallFlags.NONE, 5000, None)
    if reply.unpack()[0] != 1:
        print("the name is taken", flush=True)
        return 1
    print("ready", flush=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    sys.exit(main())
