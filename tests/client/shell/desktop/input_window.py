"""A window in the top-left corner of the test's X server that prints, one line each, the keys,
buttons and wheel clicks it gets: "key <name> down|up", "button <n> <x> <y> down|up" (root
coordinates), "scroll up|down". "ready" once it is shown and has the keyboard focus."""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def main():
    window = Gtk.Window(title="input recorder")
    window.set_decorated(False)
    window.move(0, 0)
    window.set_default_size(400, 300)
    window.add_events(Gdk.EventMask.KEY_PRESS_MASK | Gdk.EventMask.KEY_RELEASE_MASK
                      | Gdk.EventMask.BUTTON_PRESS_MASK | Gdk.EventMask.BUTTON_RELEASE_MASK
                      | Gdk.EventMask.SCROLL_MASK)
    shown = {"ready": False}

    def ready(*_):
        if not shown["ready"] and window.has_toplevel_focus():
            shown["ready"] = True
            say("ready")
        return False

    def key(_, event, state):
        say("key %s %s" % (Gdk.keyval_name(event.keyval), state))
        return True

    def button(_, event, state):
        if event.type in (Gdk.EventType.BUTTON_PRESS, Gdk.EventType.BUTTON_RELEASE):
            say("button %d %d %d %s" % (event.button, int(event.x_root), int(event.y_root), state))
        return True

    def scroll(_, event):
        if event.direction == Gdk.ScrollDirection.UP:
            say("scroll up")
        elif event.direction == Gdk.ScrollDirection.DOWN:
            say("scroll down")
        return True

    window.connect("key-press-event", key, "down")
    window.connect("key-release-event", key, "up")
    window.connect("button-press-event", button, "down")
    window.connect("button-release-event", button, "up")
    window.connect("scroll-event", scroll)
    window.connect("focus-in-event", ready)
    window.connect("map-event", lambda *_: GLib.idle_add(ready))
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    window.present()
    Gtk.main()


if __name__ == "__main__":
    main()
