# The audio channel of a call: jitter buffer, coders (Opus through libopus, G.729 through bcg729
# behind G.192 frames) and loss concealment.
target_sources(tabulo_audio PRIVATE ${CMAKE_CURRENT_LIST_DIR}/audio_channel.cpp ${CMAKE_CURRENT_LIST_DIR}/g729_g192.cpp)
target_link_libraries(tabulo_audio PRIVATE PkgConfig::OPUS PkgConfig::BCG729)
