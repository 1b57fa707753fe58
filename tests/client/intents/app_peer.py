#!/usr/bin/python3
"""A running application of the given id on the session bus, as GIO makes one (Open and the action
"start-call" with target, handle type and capability); the bus cannot start it. Prints "registered", then
"open <uri>" and "start-call <target> <type> <capability>" lines for what reaches it.
app_peer.py <application id>"""
import sys

from gi.repository import Gio, GLib

app = Gio.Application(application_id=sys.argv[1], flags=Gio.ApplicationFlags.HANDLES_OPEN)


def on_open(_app, files, _count, _hint):
    for f in files:
        print("open", f.get_uri(), flush=True)


def on_start_call(_action, parameter):
    target, kind, capability = parameter.unpack()
    print("start-call", target, kind, capability, flush=True)


app.connect("open", on_open)
action = Gio.SimpleAction.new("start-call", GLib.VariantType.new("(sii)"))
action.connect("activate", on_start_call)
app.add_action(action)
app.register(None)
print("registered", flush=True)
GLib.MainLoop().run()
