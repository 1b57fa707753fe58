# The shell's transcoding sessions against Debian's ffmpeg and ffprobe as the independent coders.
tabulo_test(shell_transcoding_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/transcoding_session_test.cpp LIBS tabulo_shell)
