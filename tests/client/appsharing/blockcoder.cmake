# Block coding: each result decoded by libpng's and libjpeg's own readers and compared with the source.
tabulo_test(appsharing_block_coder_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/block_coder_test.cpp
  LIBS tabulo_appsharing PNG::PNG JPEG::JPEG)
