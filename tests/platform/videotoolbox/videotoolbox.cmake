# The video coder stand-in's picture memory: blocks handed out again, released from any thread.
tabulo_test(videotoolbox_memory_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/memory_pool_test.cpp LIBS tabulo_videotoolbox)
