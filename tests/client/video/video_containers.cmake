# The stream containers read back by ffprobe, ffmpeg and mkvinfo; their byte layout for the edge cases.
tabulo_test(video_containers_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_containers_test.cpp LIBS tabulo_video)
target_compile_definitions(video_containers_test
                           PRIVATE MSE_PLAYER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/mse_player.py")
