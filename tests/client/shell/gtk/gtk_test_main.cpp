// The web window tests' own program: GTK, WebKitGTK and fontconfig keep caches for the life of the
// process that LeakSanitizer would report; only those are suppressed.
#include <gtest/gtest.h>

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libgtk-3.so\n"
           "leak:libgdk-3.so\n"
           "leak:libwebkit2gtk-4.1.so\n"
           "leak:libjavascriptcoregtk-4.1.so\n"
           "leak:libfontconfig.so\n"
           "leak:libpango\n"
           "leak:libharfbuzz.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\n"
           "leak:libsoup-3.0.so\n"
           "leak:libcairo.so\n"
           "leak:libX11.so\n"
           "leak:libgdk_pixbuf\n"
           "leak:librsvg\n"
           "leak:libatk\n"
           "leak:libepoxy\n"
           // GLib's formatted texts kept by those libraries come from the C library's vasprintf, which
           // has no frame pointers: the quick unwinder stops there (the slow one makes a test ten times slower).
           "leak:__vasprintf_internal\n";
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
