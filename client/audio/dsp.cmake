# Fixed-point DSP helpers and gain stages, resampler, loss concealer, G.711 and G.722.
target_sources(tabulo_audio PRIVATE ${CMAKE_CURRENT_LIST_DIR}/dsp.cpp ${CMAKE_CURRENT_LIST_DIR}/resampler.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/plc.cpp ${CMAKE_CURRENT_LIST_DIR}/g711.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/g722.cpp)
