#include "client/shell/gtk/settings_schema.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace webshell {
namespace {

// Made once: the folder beside the program does not change while it runs.
GSettingsSchemaSource* beside_program() {
    static GSettingsSchemaSource* source = [] {
        std::error_code error;
        const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) return static_cast<GSettingsSchemaSource*>(nullptr);
        const std::string folder = (program.parent_path().parent_path() / "share/glib-2.0/schemas").string();
        if (!std::filesystem::exists(folder + "/gschemas.compiled", error))
            return static_cast<GSettingsSchemaSource*>(nullptr);
        return g_settings_schema_source_new_from_directory(folder.c_str(), g_settings_schema_source_get_default(), TRUE,
                                                           nullptr);
    }();
    return source;
}

} // namespace

GSettingsSchema* LookupTabuloSchema(const char* id) {
    if (GSettingsSchemaSource* system = g_settings_schema_source_get_default())
        if (GSettingsSchema* schema = g_settings_schema_source_lookup(system, id, TRUE)) return schema;
    GSettingsSchemaSource* own = beside_program();
    return own ? g_settings_schema_source_lookup(own, id, TRUE) : nullptr;
}

} // namespace webshell
