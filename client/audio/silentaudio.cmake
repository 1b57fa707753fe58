# The silent audio device manager.
target_sources(tabulo_audio PRIVATE ${CMAKE_CURRENT_LIST_DIR}/silent_audio.cpp)
