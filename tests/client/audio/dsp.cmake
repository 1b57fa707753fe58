# The fixed-point DSP helpers, resampler, loss concealer, G.711 and G.722, measured against spandsp
# and with signals that sox and espeak-ng make at test time (quality.py: Debian's python3 with numpy).
set(audio_dsp_support ${PROJECT_SOURCE_DIR}/tests/support/spandsp_ref.cpp)
# It includes spandsp's header, whose inline G.711 functions have the names of ours: it stays a
# translation unit of its own, out of the unity batches.
set_source_files_properties(${audio_dsp_support} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
tabulo_test(audio_dsp_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dsp_test.cpp LIBS tabulo_audio)
tabulo_test(audio_codec_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/codec_test.cpp ${audio_dsp_support}
            LIBS tabulo_audio PkgConfig::SPANDSP)
tabulo_test(audio_resampler_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/resampler_test.cpp LIBS tabulo_audio)
tabulo_test(audio_plc_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/plc_test.cpp LIBS tabulo_audio)
foreach(t audio_dsp_test audio_codec_test audio_resampler_test audio_plc_test)
  target_compile_definitions(${t} PRIVATE QUALITY_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/quality.py")
endforeach()
