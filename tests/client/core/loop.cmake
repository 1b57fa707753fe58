tabulo_test(core_iomux_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/iomux_test.cpp LIBS tabulo_core)
tabulo_test(core_containers_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/containers_test.cpp LIBS tabulo_core)
tabulo_test(core_debug_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/debug_test.cpp ${CMAKE_CURRENT_LIST_DIR}/assert_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/trace_output_test.cpp LIBS tabulo_core)
# It defines NDEBUG before its first header, so it stays a translation unit of its own, out of the
# unity batches (there the headers would come before its NDEBUG, which would reach the files after it).
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/assert_test.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
tabulo_test(core_iomux_clock_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/iomux_clock_test.cpp LIBS tabulo_core)
