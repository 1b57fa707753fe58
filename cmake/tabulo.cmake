# Helpers shared by the folders' build files.

# tabulo_test(<name> SOURCES <files...> LIBS <targets...> [RESOURCE_LOCK <resources...>])
# One GoogleTest executable, its tests registered with ctest one by one. Tests that bind a fixed port
# or use another machine-wide name give it as one of their RESOURCE_LOCKs, so ctest never runs two of
# them at once. A test that binds a fixed port (a lock named port_<n>) runs in a network namespace and
# with a /dev/shm of its own (tests/support/netns_main.cpp), so programs running on the machine meet it
# neither.
function(tabulo_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;RESOURCE_LOCK" ${ARGN})
  set(main GTest::gtest_main)
  foreach(lock ${T_RESOURCE_LOCK})
    if(lock MATCHES "^port_")
      set(main "")
      list(APPEND T_SOURCES ${PROJECT_SOURCE_DIR}/tests/support/netns_main.cpp)
      break()
    endif()
  endforeach()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock ${main} Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_LIST ${name}_TESTS PROPERTIES TIMEOUT 120)
  if(T_RESOURCE_LOCK)
    # gtest_discover_tests splits a list value among its PROPERTIES into separate words, so the locks
    # are set by a file that ctest reads after the discovered tests.
    set(lock_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_locks.cmake")
    file(WRITE "${lock_file}"
      "if(${name}_TESTS)\n"
      "  set_tests_properties(\${${name}_TESTS} PROPERTIES RESOURCE_LOCK [==[${T_RESOURCE_LOCK}]==])\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${lock_file}")
  endif()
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

# koltsdk_library(<target> STATIC|SHARED SOURCES <files...> [PUBLIC <targets...>] [PRIVATE <targets...>])
# A library of the service (sdk/ and the platform stand-ins it sits on): its sources, the repository
# root as include folder for itself and its users, and its dependencies. STATIC libraries are built
# position-independent, so the shared service libraries can take them in.
function(koltsdk_library target kind)
  cmake_parse_arguments(L "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  if(NOT kind MATCHES "^(STATIC|SHARED)$")
    message(FATAL_ERROR "koltsdk_library(${target}): STATIC or SHARED, not '${kind}'")
  endif()
  add_library(${target} ${kind} ${L_SOURCES})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${L_PUBLIC} PRIVATE ${L_PRIVATE})
endfunction()
