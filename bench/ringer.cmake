# The platform ringer on a private sound server: StartRinging to the first sample on the sink's
# monitor beside paplay of the same file.
tabulo_bench(ringer SOURCES ${CMAKE_CURRENT_LIST_DIR}/ringer_bench.cpp LIBS tabulo_audio PkgConfig::SNDFILE)
