# add_fuzz_target(NAME SOURCES src... LIBS lib...)
# Normal builds: a regression runner that replays fuzz/corpus/NAME through the target, run by ctest.
# FUZZ builds: a libFuzzer binary fuzz_NAME.
function(add_fuzz_target name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(FUZZ)
    add_executable(fuzz_${name} ${F_SOURCES})
    target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS} absensi_headers)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(fuzz_${name}_regress ${F_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
    target_link_libraries(fuzz_${name}_regress PRIVATE ${F_LIBS} absensi_headers)
    add_test(NAME fuzz_corpus_${name}
             COMMAND fuzz_${name}_regress ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
  endif()
endfunction()
