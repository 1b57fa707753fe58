# The Mitel engine's wire: the generated stubs, libthrift and the shared-memory record reader.
target_link_libraries(${fuzz_target} PRIVATE TelepoBridge)
# libthrift's binary protocol (a header template, compiled here) stores a field's type byte in its
# enumeration before it checks the value; the sanitizers' enumeration check would stop at that.
target_compile_options(${fuzz_target} PRIVATE -fno-sanitize=enum)
# The generated stubs in the library read that byte back from the enumeration: the same exception.
fuzz_instrument(TelepoBridge -fno-sanitize=enum)
