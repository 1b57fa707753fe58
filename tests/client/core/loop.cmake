tabulo_test(core_iomux_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/iomux_test.cpp LIBS tabulo_core)
tabulo_test(core_containers_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/containers_test.cpp LIBS tabulo_core)
tabulo_test(core_debug_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/debug_test.cpp ${CMAKE_CURRENT_LIST_DIR}/assert_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/trace_output_test.cpp LIBS tabulo_core)
tabulo_test(core_iomux_clock_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/iomux_clock_test.cpp LIBS tabulo_core)
