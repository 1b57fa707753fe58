# The encoders of sent video: key frames, quantiser bounds and the rate of shared applications.
target_sources(tabulo_video PRIVATE ${CMAKE_CURRENT_LIST_DIR}/video_encoder.cpp)
