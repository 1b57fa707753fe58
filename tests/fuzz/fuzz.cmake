# Every fuzz target, built with the normal compiler, runs its checked-in corpus fuzz/corpus/<name>/
# once as a regression test. The targets share one replay executable (one AddressSanitizer link
# instead of one per target): each target's entry point is renamed for it, and the replay main
# picks the target by its first argument.
set(fuzz_dir ${PROJECT_SOURCE_DIR}/fuzz)
file(GLOB fuzz_sources CONFIGURE_DEPENDS ${fuzz_dir}/*_fuzz.cpp)
set(replay_table ${CMAKE_CURRENT_BINARY_DIR}/fuzz_replay_targets.cpp)
set(declarations "")
set(entries "")
set(replay_objects)
foreach(src ${fuzz_sources})
  get_filename_component(name ${src} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" name ${name})
  add_library(replay_${name} OBJECT ${src})
  target_compile_definitions(replay_${name} PRIVATE LLVMFuzzerTestOneInput=tabulo_replay_${name})
  target_link_libraries(replay_${name} PUBLIC tabulo_core tabulo_service)
  if(EXISTS ${fuzz_dir}/${name}.cmake)
    set(fuzz_target replay_${name})
    include(${fuzz_dir}/${name}.cmake)
  endif()
  list(APPEND replay_objects replay_${name})
  string(APPEND declarations "extern \"C\" int tabulo_replay_${name}(const uint8_t*, size_t);\n")
  string(APPEND entries "    {\"${name}\", tabulo_replay_${name}},\n")
  add_test(NAME fuzz_replay_${name} COMMAND fuzz_replay ${name} ${fuzz_dir}/corpus/${name})
  set_tests_properties(fuzz_replay_${name} PROPERTIES TIMEOUT 120)
endforeach()
file(CONFIGURE OUTPUT ${replay_table} CONTENT "// Made by tests/fuzz/fuzz.cmake: the fuzz targets of the replay executable.
#include <cstddef>
#include <cstdint>

#include \"fuzz/replay_targets.h\"

${declarations}
const ReplayTarget replayTargets[] = {
${entries}    {nullptr, nullptr},
};
")
add_executable(fuzz_replay ${fuzz_dir}/replay_main.cpp ${replay_table})
target_include_directories(fuzz_replay PRIVATE ${PROJECT_SOURCE_DIR})
foreach(object ${replay_objects})
  # The object files and whatever the target's own fragment linked it with.
  get_target_property(libs ${object} LINK_LIBRARIES)
  target_link_libraries(fuzz_replay PRIVATE ${object} ${libs})
endforeach()
