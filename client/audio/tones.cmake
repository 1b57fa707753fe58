# The tone helpers.
target_sources(tabulo_audio PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tones.cpp)
