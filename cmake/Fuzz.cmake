# Fuzz targets: files named *_fuzz.cpp beside the code they exercise, each
# defining LLVMFuzzerTestOneInput. A target named NAME_fuzz.cpp keeps its seed
# inputs in fuzz/corpus/NAME and every crasher found in fuzz/crashers/NAME.
#
# - With VITREL_FUZZ (a clang build, its own build directory): fuzz_NAME, a
#   libFuzzer program under AddressSanitizer and UndefinedBehaviorSanitizer
#   (tools/fuzz.sh runs them).
# - In every test build: replay_NAME, the same entry point run once on each seed
#   and crasher, registered as the test fuzz_replay.NAME.
file(GLOB_RECURSE FUZZ_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/runtime/src/*_fuzz.cpp ${CMAKE_SOURCE_DIR}/desktop/src/*_fuzz.cpp)

foreach(source ${FUZZ_SOURCES})
  get_filename_component(stem ${source} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" name ${stem})
  if(VITREL_FUZZ)
    add_executable(fuzz_${name} ${source})
    target_link_libraries(fuzz_${name} PRIVATE vitrel_app kestro_private)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    list(APPEND VITREL_FUZZ_TARGETS fuzz_${name})
  endif()
  if(VITREL_TESTS)
    add_executable(replay_${name} ${source} ${CMAKE_SOURCE_DIR}/cmake/fuzz_replay_main.cpp)
    target_link_libraries(replay_${name} PRIVATE vitrel_app kestro_private)
    add_test(NAME fuzz_replay.${name}
      COMMAND replay_${name} ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name} ${CMAKE_SOURCE_DIR}/fuzz/crashers/${name})
    set_tests_properties(fuzz_replay.${name} PROPERTIES LABELS fuzz TIMEOUT 120)
  endif()
endforeach()
if(VITREL_FUZZ)
  add_custom_target(fuzz_targets DEPENDS ${VITREL_FUZZ_TARGETS})
endif()
