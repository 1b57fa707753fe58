# Camera pixels into I420: crops, rotations and packed-format converters.
target_sources(tabulo_video PRIVATE ${CMAKE_CURRENT_LIST_DIR}/pixels.cpp)
