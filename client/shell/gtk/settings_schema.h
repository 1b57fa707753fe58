#pragma once

#include <gio/gio.h>

namespace webshell {

// The program's GSettings schema of the given id (a reference the caller drops), or null: from the
// system's schema folders, else from the one beside the program, <program>/../share/glib-2.0/schemas,
// which an installed tree of any prefix and the build folder both have.
GSettingsSchema* LookupTabuloSchema(const char* id);

} // namespace webshell
