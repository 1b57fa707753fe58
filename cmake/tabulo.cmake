# Helpers shared by the folders' build files.

# tabulo_test(<name> SOURCES <files...> LIBS <targets...> [RESOURCE_LOCK <resource>])
# One GoogleTest executable, its tests registered with ctest one by one. Tests that bind a fixed port
# name it as their RESOURCE_LOCK, so ctest never runs two of them at once.
function(tabulo_test name)
  cmake_parse_arguments(T "" "RESOURCE_LOCK" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  set(properties TIMEOUT 120)
  if(T_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

# tabulo_bench(<name> SOURCES <files...> LIBS <targets...>)
# One Google Benchmark executable; scripts/bench runs every bench_* binary.
function(tabulo_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(bench_${name} ${B_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  add_dependencies(benchmarks bench_${name})
endfunction()

# tabulo_folder_library(<target> <public dependencies...>)
# The static library of a client folder, built from the fragments <area>.cmake that the folder's
# areas add beside it; a folder without fragments has no library yet.
function(tabulo_folder_library target)
  file(GLOB fragments CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  if(NOT fragments)
    return()
  endif()
  list(SORT fragments)
  add_library(${target} STATIC)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARGN})
  foreach(f ${fragments})
    include(${f})
  endforeach()
endfunction()
