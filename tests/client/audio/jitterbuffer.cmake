# The jitter buffer: landing positions, per-coder slots, adaptation and a replayed arrival trace.
tabulo_test(audio_jitter_buffer_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/jitter_buffer_test.cpp LIBS tabulo_audio)
