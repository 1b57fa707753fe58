# Shared pictures: change detection against per-tile-row memcmp, tile coding against bare libpng and
# turbojpeg (time and bytes), the shared-memory root capture against ffmpeg's x11grab on one Xvfb.
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
tabulo_bench(appsharing SOURCES ${CMAKE_CURRENT_LIST_DIR}/appsharing_bench.cpp
  LIBS tabulo_appsharing tabulo_screen PNG::PNG PkgConfig::TURBOJPEG)
# The viewer's complete picture after a window change at 500 kbit/s, beside the same change as VP8
# screen content decoded by libvpx.
tabulo_bench(appsharing_viewer SOURCES ${CMAKE_CURRENT_LIST_DIR}/appsharing_viewer_bench.cpp
  LIBS tabulo_appsharing PkgConfig::VPX yuv::yuv GTest::gtest)
# Remote input: pointer moves through the executor's worker beside bare XTest calls on one Xvfb.
tabulo_bench(remote_input SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote_input_bench.cpp
  LIBS tabulo_appsharing X11::X11 X11::Xtst)
# A full-screen picture to two viewers through the conference relay beside one viewer served directly.
tabulo_bench(sharing_relay SOURCES ${CMAKE_CURRENT_LIST_DIR}/sharing_relay_bench.cpp LIBS tabulo_appsharing)
