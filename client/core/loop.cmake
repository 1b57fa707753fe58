# Event loop, timers, intrusive containers, trace sink, its output and assertions.
target_sources(tabulo_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/debug.cpp ${CMAKE_CURRENT_LIST_DIR}/trace_output.cpp
                                   ${CMAKE_CURRENT_LIST_DIR}/iomux.cpp ${CMAKE_CURRENT_LIST_DIR}/btree.cpp)
