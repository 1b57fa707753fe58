# Helpers shared by the folders' build files.

# ctest starts the tests of the highest COST first, and a fresh build has no timings of its own to go by.
# Tests that hold a RESOURCE_LOCK run one after another, so they are given this cost and go first:
# started in their place among the rest, their chain would be the run's tail.
set(TABULO_LOCKED_TEST_COST 1000)

# tabulo_discovered_test_locks(<executable> <locks...>)
# Gives every test that gtest_discover_tests(<executable> ... TEST_LIST <executable>_TESTS) found the
# RESOURCE_LOCKs (discovery's own PROPERTIES cannot carry a list) and the cost of a locked test.
function(tabulo_discovered_test_locks executable)
  set(lock_file "${CMAKE_CURRENT_BINARY_DIR}/${executable}_locks.cmake")
  file(WRITE "${lock_file}"
    "if(${executable}_TESTS)\n"
    "  set_tests_properties(\${${executable}_TESTS} PROPERTIES RESOURCE_LOCK [==[${ARGN}]==]\n"
    "                      COST ${TABULO_LOCKED_TEST_COST})\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${lock_file}")
endfunction()

# tabulo_test(<name> SOURCES <files...> LIBS <targets...> [RESOURCE_LOCK <resources...>])
# The GoogleTest suites of <name>, registered with ctest one by one. <name> is an OBJECT library: its
# sources join one test executable per test folder (tests_<program half>_<folder>, made by
# tabulo_test_batches(<group> <members> <out-var>)
# The object libraries that make <group>'s executable. With TABULO_UNITY_TESTS the sources of the
# members that share a language standard and compile options are compiled in unity batches of
# TABULO_UNITY_BATCH files: each test source costs mostly the headers and sanitizer-instrumented inline
# code it shares with the others, so batches roughly halve the tests' compile time. A member whose
# definition of a macro differs from one already in the batch keeps its own object library.
function(tabulo_test_batches group members out)
  if(NOT TABULO_UNITY_TESTS)
    set(${out} ${members} PARENT_SCOPE)
    return()
  endif()
  set(objects)
  set(keys)
  foreach(member ${members})
    get_target_property(std ${member} CXX_STANDARD)
    if(NOT std)
      set(std ${CMAKE_CXX_STANDARD})
    endif()
    get_target_property(options ${member} COMPILE_OPTIONS)
    if(NOT options)
      set(options "")
    endif()
    string(MD5 key "${std}|${options}")
    string(SUBSTRING ${key} 0 8 key)
    if(NOT key IN_LIST keys)
      list(APPEND keys ${key})
      set(std_${key} ${std})
      set(options_${key} "${options}")
      set(members_${key})
      set(macros_${key})
    endif()
    # A macro defined differently from the batch's keeps the member apart.
    get_target_property(defs ${member} COMPILE_DEFINITIONS)
    if(NOT defs)
      set(defs "")
    endif()
    set(clash FALSE)
    foreach(def ${defs})
      string(REGEX REPLACE "=.*" "" macro "${def}")
      if(DEFINED def_${key}_${macro} AND NOT "${def_${key}_${macro}}" STREQUAL "${def}")
        set(clash TRUE)
      endif()
    endforeach()
    if(clash)
      list(APPEND objects ${member})
      continue()
    endif()
    foreach(def ${defs})
      string(REGEX REPLACE "=.*" "" macro "${def}")
      set(def_${key}_${macro} "${def}")
    endforeach()
    list(APPEND members_${key} ${member})
  endforeach()
  foreach(key ${keys})
    set(batch ${group}_batch_${key})
    add_library(${batch} OBJECT)
    set_target_properties(${batch} PROPERTIES CXX_STANDARD ${std_${key}} UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${TABULO_UNITY_BATCH})
    if(options_${key})
      target_compile_options(${batch} PRIVATE ${options_${key}})
    endif()
    # In a batch each test file is an included file, so GCC warns of a fixture that holds a type of
    # the file's anonymous namespace as it would of a header's class; compiled alone the file is clean.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${batch} PRIVATE -Wno-subobject-linkage)
    endif()
    foreach(member ${members_${key}})
      get_target_property(sources ${member} SOURCES)
      target_sources(${batch} PRIVATE ${sources})
      foreach(property COMPILE_DEFINITIONS INCLUDE_DIRECTORIES)
        get_target_property(values ${member} ${property})
        if(values)
          set_property(TARGET ${batch} APPEND PROPERTY ${property} ${values})
        endif()
      endforeach()
      get_target_property(libs ${member} LINK_LIBRARIES)
      target_link_libraries(${batch} PRIVATE ${libs})
      # Built only as part of the batch.
      set_target_properties(${member} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    endforeach()
    list(APPEND objects ${batch})
  endforeach()
  set(${out} ${objects} PARENT_SCOPE)
endfunction()

# tabulo_test_executables() once every fragment is in), because every linked executable costs an
# AddressSanitizer link of the libraries. Sources that bring their own main() stay an executable of
# their own. Tests that bind a fixed port or use another machine-wide name give it as one of their
# RESOURCE_LOCKs, so ctest never runs two of them at once; the locks follow the suites of <name>'s
# sources into the shared executable. A test that binds a fixed port (a lock named port_<n>) runs in a
# network namespace and with a /dev/shm of its own (tests/support/netns_main.cpp), so programs running
# on the machine meet it neither, and where ctest can make such namespaces its port locks are dropped
# (cmake/test_locks.cmake). Namespaces do not part processes: tests that start processes under names
# that other tests' code looks for across the machine (the softphones the service's finder scans for,
# the service itself, the older service), or that look for them, hold the lock process_names.
function(tabulo_test name)
  cmake_parse_arguments(T "" "PROCESSORS" "SOURCES;LIBS;RESOURCE_LOCK;PROCESSOR_SUITES" ${ARGN})
  set(own_main FALSE)
  foreach(src ${T_SOURCES})
    file(STRINGS ${src} mains REGEX "^int main\\(")
    if(mains)
      set(own_main TRUE)
    endif()
  endforeach()
  if(own_main)
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock Threads::Threads)
    # The timeout only catches hangs: the slowest tests take 40 s alone and several times that on a
    # loaded two-core machine.
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_LIST ${name}_TESTS PROPERTIES TIMEOUT 300)
    if(T_RESOURCE_LOCK)
      tabulo_discovered_test_locks(${name} ${T_RESOURCE_LOCK})
    endif()
    return()
  endif()

  # The group: tests/<half>/<folder>/... -> tests_<half>_<folder>; the few platform stand-in tests
  # make one group.
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_LIST_DIR})
  string(REPLACE "/" ";" parts "${rel}")
  list(LENGTH parts depth)
  if(rel MATCHES "^platform(/|$)")
    set(parts platform)
  elseif(depth GREATER 2)
    list(SUBLIST parts 0 2 parts)
  endif()
  list(JOIN parts "_" group)
  set(group tests_${group})

  # A helper source that several tests of the group share is compiled once, with the first of them.
  get_property(seen GLOBAL PROPERTY TABULO_TEST_SOURCES_${group})
  set(own)
  foreach(src ${T_SOURCES})
    get_filename_component(src ${src} ABSOLUTE)
    if(NOT src IN_LIST seen)
      list(APPEND own ${src})
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY TABULO_TEST_SOURCES_${group} ${own})
  add_library(${name} OBJECT ${own})
  target_link_libraries(${name} PUBLIC ${T_LIBS} GTest::gtest GTest::gmock Threads::Threads)
  if(TABULO_SANITIZE)
    # The tests' own code keeps its undefined-behaviour checks as traps: the sanitizer's per-check
    # messages and their data cost the test build about a third of its compile time and each test
    # process much of its start-up. A trap stops the test where it happened, and AddressSanitizer
    # prints its stack ("ILL", tests/support/netns_main.cpp). The code under test, in the libraries,
    # keeps the full messages and the dynamic-type checks, which traps cannot carry.
    target_compile_options(${name} PRIVATE -fsanitize-undefined-trap-on-error)
  endif()

  get_property(groups GLOBAL PROPERTY TABULO_TEST_GROUPS)
  if(NOT group IN_LIST groups)
    set_property(GLOBAL APPEND PROPERTY TABULO_TEST_GROUPS ${group})
  endif()
  set_property(GLOBAL APPEND PROPERTY TABULO_TEST_MEMBERS_${group} ${name})
  # Suites that keep several cores busy for real-time work (a browser coding video) claim them, so
  # ctest runs fewer tests beside them and their time limits hold on a small machine.
  foreach(suite ${T_PROCESSOR_SUITES})
    set_property(GLOBAL APPEND PROPERTY TABULO_TEST_PROCESSORS_${group} "${suite}=${T_PROCESSORS}")
  endforeach()
  # For the lock and collision check after the build: which sources belong to which test.
  list(JOIN T_RESOURCE_LOCK "," locks)
  list(JOIN own "," files)
  set_property(GLOBAL APPEND PROPERTY TABULO_TEST_MAP_${group} "${name}|${locks}|${files}")
endfunction()

# tabulo_test_executables()
# Links the executable of every test group of tabulo_test() and registers its tests; after the build
# it checks that no suite name is used by two tests of a group and gives each suite its test's locks.
function(tabulo_test_executables)
  get_property(groups GLOBAL PROPERTY TABULO_TEST_GROUPS)
  foreach(group ${groups})
    get_property(members GLOBAL PROPERTY TABULO_TEST_MEMBERS_${group})
    get_property(map GLOBAL PROPERTY TABULO_TEST_MAP_${group})
    add_executable(${group})
    # Its main enters a network namespace and a /dev/shm of its own for the tests that bind fixed ports.
    target_sources(${group} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/netns_main.cpp)
    target_compile_definitions(${group} PRIVATE TABULO_NETNS_WHEN_ASKED)
    tabulo_test_batches(${group} "${members}" objects)
    target_link_libraries(${group} PRIVATE ${objects} GTest::gtest)
    foreach(member ${members})
      # What a fragment linked its test with after tabulo_test().
      get_target_property(libs ${member} LINK_LIBRARIES)
      target_link_libraries(${group} PRIVATE ${libs})
      get_target_property(deps ${member} MANUALLY_ADDED_DEPENDENCIES)
      if(deps)
        add_dependencies(${group} ${deps})
      endif()
    endforeach()
    set(map_file "${CMAKE_CURRENT_BINARY_DIR}/${group}_map.txt")
    list(JOIN map "\n" map_text)
    file(WRITE "${map_file}" "${map_text}\n")
    set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${group}_list.json")
    set(lock_file "${CMAKE_CURRENT_BINARY_DIR}/${group}_locks.cmake")
    add_custom_command(TARGET ${group} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
              $<TARGET_FILE:${group}> --gtest_list_tests --gtest_output=json:${list_file}
      COMMAND ${CMAKE_COMMAND} -DGROUP=${group} -DLIST=${list_file} -DMAP=${map_file} -DOUT=${lock_file}
              -DBUILD_ROOT=${CMAKE_BINARY_DIR} -DLOCKED_COST=${TABULO_LOCKED_TEST_COST}
              -P ${PROJECT_SOURCE_DIR}/cmake/test_locks.cmake
      VERBATIM)
    gtest_discover_tests(${group} DISCOVERY_TIMEOUT 60 TEST_LIST ${group}_TESTS PROPERTIES TIMEOUT 300)
    # Read by ctest after the discovered tests (and only once the build wrote it).
    set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${group}_locks_include.cmake")
    file(WRITE "${include_file}" "if(EXISTS [==[${lock_file}]==])\n  include([==[${lock_file}]==])\nendif()\n")
    get_property(processors GLOBAL PROPERTY TABULO_TEST_PROCESSORS_${group})
    foreach(rule ${processors})
      string(REPLACE "=" ";" rule "${rule}")
      list(GET rule 0 suite)
      list(GET rule 1 count)
      file(APPEND "${include_file}"
        "foreach(t IN LISTS ${group}_TESTS)\n"
        "  if(t MATCHES [==[^([^./]*/)?${suite}\\.]==])\n"
        "    set_tests_properties(\"\${t}\" PROPERTIES PROCESSORS ${count})\n"
        "  endif()\n"
        "endforeach()\n")
    endforeach()
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
  endforeach()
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

# fuzz_instrument(<library> [options...])
# A library whose code a fuzz target enters: in the fuzz build (fuzz/, where fuzz_sanitizers is set) it is
# compiled like the targets, with the fuzzer's coverage and the sanitizers (or the line counters of the
# coverage mode), plus the options given; the test build's corpus replay includes the same fragments and
# leaves the library as it is.
function(fuzz_instrument library)
  if(DEFINED fuzz_sanitizers)
    target_compile_options(${library} PRIVATE -fsanitize=fuzzer-no-link ${fuzz_sanitizers} ${ARGN})
  endif()
endfunction()
