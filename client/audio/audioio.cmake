# The audio device manager: device list and remembered choices, channels, the frame step and
# tones; the silent platform device.
target_sources(tabulo_audio PRIVATE ${CMAKE_CURRENT_LIST_DIR}/audio_io.cpp ${CMAKE_CURRENT_LIST_DIR}/tone_generator.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/silent_phone.cpp)
target_link_libraries(tabulo_audio PUBLIC tabulo_app)
