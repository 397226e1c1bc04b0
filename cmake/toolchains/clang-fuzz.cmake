# Native x86-64 with clang, for the libFuzzer build: every object (module
# libraries included) carries the fuzzer's coverage hooks, AddressSanitizer and
# UBSan. The fuzz targets add -fsanitize=fuzzer at their own link.
#
# The module libraries link with -z defs, so the sanitizer runtime they call
# must be a shared library they are linked against (-shared-libsan); the run
# path lets the executables find it where clang keeps it.
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
execute_process(COMMAND clang -print-file-name=libclang_rt.asan-x86_64.so
                OUTPUT_VARIABLE _se_asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(_se_sanitizer_dir "${_se_asan_runtime}" DIRECTORY)
set(_se_sanitize "-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer")
set(_se_link "-fsanitize=address,undefined -shared-libsan -Wl,-rpath,${_se_sanitizer_dir}")
set(CMAKE_C_FLAGS_INIT "${_se_sanitize}")
set(CMAKE_CXX_FLAGS_INIT "${_se_sanitize}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_se_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_se_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_se_link}")
