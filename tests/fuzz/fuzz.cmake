# Every fuzz target, built with the normal compiler around a replay main, runs its checked-in
# corpus fuzz/corpus/<name>/ once as a regression test.
set(fuzz_dir ${PROJECT_SOURCE_DIR}/fuzz)
file(GLOB fuzz_sources CONFIGURE_DEPENDS ${fuzz_dir}/*_fuzz.cpp)
foreach(src ${fuzz_sources})
  get_filename_component(name ${src} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" name ${name})
  add_executable(replay_${name} ${src} ${fuzz_dir}/replay_main.cpp)
  target_link_libraries(replay_${name} PRIVATE tabulo_core tabulo_service tabulo_webserver)
  add_test(NAME fuzz_replay_${name} COMMAND replay_${name} ${fuzz_dir}/corpus/${name})
  set_tests_properties(fuzz_replay_${name} PROPERTIES TIMEOUT 120)
endforeach()
