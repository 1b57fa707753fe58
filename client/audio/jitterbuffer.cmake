# The jitter buffer of the audio channels.
target_sources(tabulo_audio PRIVATE ${CMAKE_CURRENT_LIST_DIR}/jitter_buffer.cpp)
