#!/usr/bin/python3
"""The tests' hand in the desktop's address books: adds and removes people through the data server's
client library on the session bus it is given. One JSON command a line on stdin, one answer a line:
  {"add": [vcard, ...]}   -> ["uid", ...]  (into the personal book, or "book": <uid>)
  {"newbook": name}       -> "uid"         (a new local address book, enabled)
  {"enable": uid, "on": b} -> "ok"
  {"remove": [uid, ...]}  -> "ok"
  {"clear": true}         -> "ok"          (every person of every enabled book)
"ready" once the personal book is open (it waits for the services to come on the bus)."""
import json
import sys
import time

import gi

gi.require_version("EBook", "1.2")
gi.require_version("EBookContacts", "1.2")
gi.require_version("EDataServer", "1.2")
from gi.repository import EBook, EBookContacts, EDataServer, Gio, GLib  # noqa: E402

NONE = EBookContacts.BookOperationFlags.NONE
NO_WAIT = 0xFFFFFFFF  # open without waiting for a "connected" state local books never reach


def await_services():
    """Until the registry and the book service own their names on the bus (a minute at most)."""
    loop = GLib.MainLoop()
    owned = set()

    def appeared(_connection, name, _owner):
        owned.add(name)
        if len(owned) == 2:
            loop.quit()

    watches = [Gio.bus_watch_name(Gio.BusType.SESSION, name, Gio.BusNameWatcherFlags.NONE, appeared, None)
               for name in ("org.gnome.evolution.dataserver.Sources5", "org.gnome.evolution.dataserver.AddressBook10")]
    GLib.timeout_add_seconds(60, loop.quit)
    loop.run()
    for w in watches:
        Gio.bus_unwatch_name(w)


await_services()
registry = EDataServer.SourceRegistry.new_sync(None)
personal = EBook.BookClient.connect_sync(registry.ref_builtin_address_book(), NO_WAIT, None)


def connect(source):
    """The source's book. The book service learns of a new source from the registry on its own, a moment
    after the registry has it (longer on a loaded machine), and until then answers that there is no such
    source: asked again until it knows it (a minute at most)."""
    deadline = time.monotonic() + 60
    while True:
        try:
            return EBook.BookClient.connect_sync(source, NO_WAIT, None)
        except GLib.Error as error:
            if not error.matches(Gio.io_error_quark(), Gio.IOErrorEnum.NOT_FOUND) or time.monotonic() > deadline:
                raise
            time.sleep(0.02)


def books():
    for source in registry.list_enabled(EDataServer.SOURCE_EXTENSION_ADDRESS_BOOK):
        yield connect(source)


print("ready", flush=True)
for line in sys.stdin:
    command = json.loads(line)
    if "add" in command:
        people = [EBookContacts.Contact.new_from_vcard(v) for v in command["add"]]
        book = personal
        if "book" in command:
            book = connect(registry.ref_source(command["book"]))
        ok, uids = book.add_contacts_sync(people, NONE, None)
        print(json.dumps(list(uids)), flush=True)
    elif "remove" in command:
        personal.remove_contacts_sync(command["remove"], NONE, None)
        print('"ok"', flush=True)
    elif "newbook" in command:
        source = EDataServer.Source.new(None, None)
        source.set_display_name(command["newbook"])
        source.set_parent("local-stub")
        source.get_extension(EDataServer.SOURCE_EXTENSION_ADDRESS_BOOK).set_backend_name("local")
        registry.commit_source_sync(source, None)
        print(json.dumps(source.get_uid()), flush=True)
    elif "enable" in command:
        source = registry.ref_source(command["enable"])
        source.set_enabled(command["on"])
        source.write_sync(None)
        print('"ok"', flush=True)
    elif "clear" in command:
        for book in books():
            ok, uids = book.get_contacts_uids_sync("", None)
            if uids:
                book.remove_contacts_sync(uids, NONE, None)
        print('"ok"', flush=True)
