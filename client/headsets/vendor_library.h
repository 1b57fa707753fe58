#pragma once

// A maker's device library, loaded at run time from the program's resource folder: resource name and
// type ("dylib" is a shared object here, "framework" a folder with the library at `inner`), lazy binding
// and local symbols, at most one attempt per owner whatever its outcome. Closed by Close or with the
// object.

#include <string>

class VendorLibrary {
public:
    explicit VendorLibrary(const char* logName) : logName(logName) {}
    ~VendorLibrary() { Close(); }
    VendorLibrary(const VendorLibrary&) = delete;
    VendorLibrary& operator=(const VendorLibrary&) = delete;

    // The one attempt: true when the library is open. Later calls only answer whether it is.
    // traceLevelVariable: set to "info" before the open when not null.
    bool Load(const char* resource, const char* type, const char* inner = nullptr,
              const char* traceLevelVariable = nullptr);
    bool Attempted() const { return attempted; }
    bool Loaded() const { return handle != nullptr; }
    // An exported function of the open library, or null.
    void* Find(const char* symbol) const;
    void Close();

    // The file of a resource of that type in the program's resource folder ("" when it is none).
    static std::string ResourcePath(const char* resource, const char* type, const char* inner);

private:
    const char* logName;
    bool attempted = false;
    void* handle = nullptr;
};
