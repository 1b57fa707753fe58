# The remembered device choices and the further-user lists the device managers share.
target_sources(tabulo_audio PRIVATE ${CMAKE_CURRENT_LIST_DIR}/selected_device.cpp)
