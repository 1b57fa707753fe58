/*
 * Finds a maker's library in the program's resource folder, opens it and looks up its exports by
 * name; when the file or the open fails the handle stays null, which Loaded, Find and Close all
 * accept.
 */
#include "client/headsets/vendor_library.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>

#include "client/core/debug.h"
#include "platform/audio/sound_files.h"

std::string VendorLibrary::ResourcePath(const char* resource, const char* type, const char* inner) {
    const std::string folder = platform_audio::ResourceFolder();
    if (folder.empty()) return "";
    std::string path = folder + "/" + resource;
    if (!std::strcmp(type, "dylib"))
        path += ".so";
    else
        path += std::string(".") + type;
    // With resource Spokes3GSDK, type framework and inner /Spokes3GSDK the path ends in
    // /Spokes3GSDK.framework/Spokes3GSDK.
    if (inner) path += inner;
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? path : "";
}

bool VendorLibrary::Load(const char* resource, const char* type, const char* inner, const char* traceLevelVariable) {
    if (attempted) return Loaded();
    // Set before the search, so a failure is final too: a second call answers false without
    // looking at the disk again.
    attempted = true;
    const std::string path = ResourcePath(resource, type, inner);
    if (!path.empty()) {
        if (debug) debug->printf("%s Library path %s", logName, path.c_str());
        if (traceLevelVariable) ::setenv(traceLevelVariable, "info", 1);
        handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    }
    if (!handle && debug) debug->printf("%s DLL Open failed", logName);
    return Loaded();
}

void* VendorLibrary::Find(const char* symbol) const {
    return handle ? ::dlsym(handle, symbol) : nullptr;
}

void VendorLibrary::Close() {
    if (handle) ::dlclose(handle);
    handle = nullptr;
}
