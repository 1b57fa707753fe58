# The coding pass on worker threads: tile grid, change detection and trimming, version and update
# numbering; every picture rebuilt from the coded rectangles by libpng's and libjpeg's readers.
tabulo_test(appsharing_tiles_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/encode_application_task_test.cpp
  LIBS tabulo_appsharing PNG::PNG JPEG::JPEG)
