# Every external dependency, found once for the whole tree; the folders' build files only link the
# targets named here. Each comes from a Debian package listed in scripts/bootstrap.

find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(PkgConfig REQUIRED)

# Client core: UUIDs. libuuid ships no CMake package: one imported target stands for it.
find_library(UUID_LIBRARY uuid REQUIRED)
find_path(UUID_INCLUDE_DIR uuid/uuid.h REQUIRED)
add_library(uuid::uuid INTERFACE IMPORTED)
target_include_directories(uuid::uuid INTERFACE ${UUID_INCLUDE_DIR})
target_link_libraries(uuid::uuid INTERFACE ${UUID_LIBRARY})

# Service: settings files (XML and JSON through property trees), the UI's JSON records.
pkg_check_modules(TINYXML REQUIRED IMPORTED_TARGET GLOBAL tinyxml)
find_package(Boost 1.81 REQUIRED CONFIG)
find_package(Poco REQUIRED COMPONENTS Foundation JSON Net NetSSL)
# Telepo bridge: the Mitel engine's remoting services, their stubs generated from the IDL at build time.
pkg_check_modules(THRIFT REQUIRED IMPORTED_TARGET GLOBAL thrift)
find_program(THRIFT_COMPILER thrift REQUIRED)
# Audio channel: the Opus and G.729 coders.
pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET GLOBAL opus)
pkg_check_modules(BCG729 REQUIRED IMPORTED_TARGET GLOBAL libbcg729)
# Platform audio: the sound server's client library, the device side's rate converter.
pkg_check_modules(LIBPULSE REQUIRED IMPORTED_TARGET GLOBAL libpulse)
pkg_check_modules(SPEEXDSP REQUIRED IMPORTED_TARGET GLOBAL speexdsp)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET GLOBAL sndfile)
# Audio tests and benchmarks: reference coders, concealer, resamplers and AGC to compare with.
if(TABULO_TESTS OR TABULO_BENCH)
  pkg_check_modules(SPANDSP REQUIRED IMPORTED_TARGET GLOBAL spandsp)
  pkg_check_modules(SAMPLERATE REQUIRED IMPORTED_TARGET GLOBAL samplerate)
endif()
# Shell video coders: VP8 on libvpx; H.264 compression on libx264, decompression on libavcodec.
pkg_check_modules(VPX REQUIRED IMPORTED_TARGET GLOBAL vpx)
pkg_check_modules(X264 REQUIRED IMPORTED_TARGET GLOBAL x264)
pkg_check_modules(AVCODEC REQUIRED IMPORTED_TARGET GLOBAL libavcodec libavutil)
# Shell: the main thread's loop (GLib's main context; the bridge's wake-up is one of its sources).
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET GLOBAL glib-2.0)
# The desktop's address books: Evolution Data Server's client library (LGPL, a shared library)
pkg_check_modules(EBOOK REQUIRED IMPORTED_TARGET GLOBAL libebook-1.2)
# Shell windows: GTK 3 and WebKitGTK (none of it in a headless build; a machine without them builds
# everything else). The window layout's GSettings schema is compiled with GLib's tool.
pkg_check_modules(WEBKITGTK QUIET IMPORTED_TARGET GLOBAL gtk+-3.0 webkit2gtk-4.1 libsoup-3.0)
option(TABULO_GTK "Build the GTK shell windows (GTK 3, WebKitGTK 4.1)" ${WEBKITGTK_FOUND})
if(TABULO_GTK AND NOT WEBKITGTK_FOUND)
  message(FATAL_ERROR "TABULO_GTK needs libgtk-3-dev and libwebkit2gtk-4.1-dev")
endif()
if(TABULO_GTK)
  find_program(GLIB_COMPILE_SCHEMAS glib-compile-schemas REQUIRED)
endif()
# Desktop program: trace lines read back from the journal, crash reports' function names from the
# modules' symbols.
pkg_check_modules(LIBSYSTEMD REQUIRED IMPORTED_TARGET GLOBAL libsystemd)
pkg_check_modules(LIBDW REQUIRED IMPORTED_TARGET GLOBAL libdw)
# Video: camera frames in 32-bit B, G, R, A order into I420; the reference of the pixel tests and
# benchmarks. libyuv ships neither a CMake package nor a pkg-config file.
find_library(YUV_LIBRARY yuv REQUIRED)
find_path(YUV_INCLUDE_DIR libyuv.h REQUIRED)
add_library(yuv::yuv INTERFACE IMPORTED)
target_include_directories(yuv::yuv INTERFACE ${YUV_INCLUDE_DIR})
target_link_libraries(yuv::yuv INTERFACE ${YUV_LIBRARY})

# Application sharing: palettes, PNG and JPEG writing of changed rectangles; the X server's displays, windows,
# their images, the cursor and the pointer (shared memory, composite, fixes and RandR extensions).
pkg_check_modules(IMAGEQUANT REQUIRED IMPORTED_TARGET GLOBAL imagequant)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(X11 REQUIRED)
foreach(x11_part Xext Xcomposite Xfixes Xrandr)
  if(NOT TARGET X11::${x11_part})
    message(FATAL_ERROR "lib${x11_part} development files are missing")
  endif()
endforeach()

if(TABULO_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

if(TABULO_TESTS OR TABULO_BENCH)
  # The SRTP tests and benchmark compare our packets with this library's.
  pkg_check_modules(LIBSRTP2 REQUIRED IMPORTED_TARGET GLOBAL libsrtp2)
  # The data channel tests and benchmark run our association against this one over memory.
  pkg_check_modules(USRSCTP REQUIRED IMPORTED_TARGET GLOBAL usrsctp)
endif()

if(TABULO_BENCH)
  find_package(benchmark REQUIRED)
  # Anchors the benchmarks measure ours against; rapidjson is header-only, on the default include path.
  pkg_check_modules(LIBUV REQUIRED IMPORTED_TARGET GLOBAL libuv)
  find_package(simdjson REQUIRED)
  find_package(pugixml REQUIRED)
  find_library(HTTP_PARSER_LIBRARY http_parser REQUIRED)
  pkg_check_modules(LIBCURL REQUIRED IMPORTED_TARGET libcurl)
endif()
