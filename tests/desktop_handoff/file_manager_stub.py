#!/usr/bin/python3
"""A stand-in org.freedesktop.FileManager1 service on the session bus: every ShowItems call
appends its URIs (one JSON list per line) to the file named by the first argument."""
import json
import sys

from gi.repository import Gio, GLib

RECORD = sys.argv[1]
XML = """<node><interface name="org.freedesktop.FileManager1">
<method name="ShowItems"><arg type="as" name="uris" direction="in"/>
<arg type="s" name="startupId" direction="in"/></method>
</interface></node>"""


def on_call(conn, sender, path, iface, method, params, invocation):
    uris, _startup = params.unpack()
    with open(RECORD, "a") as f:
        f.write(json.dumps(uris) + "\n")
    invocation.return_value(None)


def on_bus(conn, name):
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    conn.register_object("/org/freedesktop/FileManager1", node.interfaces[0], on_call, None, None)


def on_name(conn, name):
    with open(RECORD + ".ready", "w") as f:
        f.write("1")


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.FileManager1", Gio.BusNameOwnerFlags.NONE,
                 on_bus, on_name, None)
GLib.MainLoop().run()
