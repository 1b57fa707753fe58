# Block coding of changed rectangles: solid colour, palette or truecolour PNG, JPEG.
target_sources(tabulo_appsharing PRIVATE ${CMAKE_CURRENT_LIST_DIR}/block_coder.cpp)
target_link_libraries(tabulo_appsharing PUBLIC tabulo_core PRIVATE PkgConfig::IMAGEQUANT PNG::PNG JPEG::JPEG)
