#pragma once

// A maker's device library, loaded at run time from the program's resource folder: resource name and
// type ("dylib" is a shared object here, "framework" a folder with the library at `inner`), lazy binding
// and local symbols, at most one attempt per owner whatever its outcome. Closed by Close or with the
// object.

#include <string>
#include <type_traits>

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

// A function of a vendor library bound by its exported name when used; a missing one does nothing and
// answers a zero value.
template <typename R, typename... A>
struct VendorFunction {
    R (*f)(A...);
    R operator()(A... args) const {
        if (f) return f(args...);
        if constexpr (!std::is_void_v<R>) return R{};
    }
};
template <typename R, typename... A>
VendorFunction<R, A...> BindVendorFunction(R (*)(A...), void* symbol) {
    return {reinterpret_cast<R (*)(A...)>(symbol)};
}
// The library's function `fn`, typed as its declaration in the library's header.
#define VENDOR_FUNCTION(library, fn) BindVendorFunction(static_cast<decltype(&fn)>(nullptr), (library).Find(#fn))
