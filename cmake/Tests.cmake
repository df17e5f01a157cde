find_package(GTest REQUIRED)
include(GoogleTest)

# Unit tests: plain CPU code, no GPU and no display. These also run under the
# sanitizer build.
# The runtime's tests link the runtime alone; the sculpture's have programs of
# their own (vitrel_unit_tests, vitrel_gpu_tests).
file(GLOB_RECURSE UNIT_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/runtime/src/*_test.cpp)
list(FILTER UNIT_TEST_SOURCES EXCLUDE REGEX "_(gpu|window)_test\\.cpp$")
add_executable(unit_tests ${UNIT_TEST_SOURCES})
target_link_libraries(unit_tests PRIVATE kestro_private kestro_alloc_counting GTest::gtest GTest::gmock GTest::gtest_main)
gtest_discover_tests(unit_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS unit)
file(GLOB_RECURSE VITREL_UNIT_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/desktop/src/*_test.cpp)
list(FILTER VITREL_UNIT_TEST_SOURCES EXCLUDE REGEX "_(gpu|window)_test\\.cpp$")
add_executable(vitrel_unit_tests ${VITREL_UNIT_TEST_SOURCES})
target_link_libraries(vitrel_unit_tests PRIVATE vitrel_app kestro_private kestro_alloc_counting GTest::gtest GTest::gmock
  GTest::gtest_main)
gtest_discover_tests(vitrel_unit_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS unit)

# Thread tests (*_tsan_test.cpp): code shared across threads, stressed from two
# real threads. They run with the unit tests, and `make test` also builds them
# alone under ThreadSanitizer (-DVITREL_TSAN=ON, target tsan_tests) with just
# the lock-free audio code they exercise (the video hand-off is a header).
if(VITREL_TSAN)
  file(GLOB_RECURSE TSAN_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/runtime/src/*_tsan_test.cpp)
  file(GLOB_RECURSE TSAN_CODE CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/runtime/src/audio/mixer/*.cpp
       ${CMAKE_SOURCE_DIR}/runtime/src/audio/ring/*.cpp ${CMAKE_SOURCE_DIR}/runtime/src/audio/decoder/*.cpp)
  list(FILTER TSAN_CODE EXCLUDE REGEX "(_test|_bench)\\.cpp$")
  add_executable(tsan_tests ${TSAN_TEST_SOURCES} ${TSAN_CODE})
  target_include_directories(tsan_tests PRIVATE ${CMAKE_SOURCE_DIR}/runtime/include ${CMAKE_SOURCE_DIR})
  target_link_libraries(tsan_tests PRIVATE GTest::gtest GTest::gtest_main Threads::Threads PkgConfig::kestro_sndfile
    PkgConfig::kestro_samplerate PkgConfig::kestro_libavformat PkgConfig::kestro_libavcodec PkgConfig::kestro_libswscale
    PkgConfig::kestro_libavutil)
endif()

# GPU tests: run on the real GPU layer (lavapipe without a GPU). Small targets only.
# They also run in the sanitizer build.
file(GLOB_RECURSE GPU_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/runtime/src/*_gpu_test.cpp)
if(GPU_TEST_SOURCES)
  add_executable(gpu_tests ${GPU_TEST_SOURCES})
  target_link_libraries(gpu_tests PRIVATE kestro_private kestro_alloc_counting GTest::gtest GTest::gtest_main)
  gtest_discover_tests(gpu_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS gpu TIMEOUT 300)
endif()
file(GLOB_RECURSE VITREL_GPU_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/desktop/src/*_gpu_test.cpp)
if(VITREL_GPU_TEST_SOURCES)
  # The same resident context as the runtime's GPU tests keep, for the same
  # reason (the driver stays loaded until the leak check at exit).
  add_executable(vitrel_gpu_tests ${VITREL_GPU_TEST_SOURCES}
    ${CMAKE_SOURCE_DIR}/runtime/src/gpu/driver_resident_gpu_test.cpp)
  target_link_libraries(vitrel_gpu_tests PRIVATE vitrel_app kestro_private kestro_alloc_counting GTest::gtest
    GTest::gtest_main)
  gtest_discover_tests(vitrel_gpu_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS gpu TIMEOUT 300)
endif()

# Window tests: need an X display (make test starts Xvfb). They share the
# display's keyboard focus and pointer, so they run one at a time.
file(GLOB_RECURSE WINDOW_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/runtime/src/*_window_test.cpp)
if(WINDOW_TEST_SOURCES AND NOT VITREL_SANITIZE)
  add_executable(window_tests ${WINDOW_TEST_SOURCES})
  target_link_libraries(window_tests PRIVATE kestro_private kestro_alloc_counting GTest::gtest GTest::gtest_main)
  gtest_discover_tests(window_tests DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS window TIMEOUT 300 RESOURCE_LOCK x_display_input)
endif()

# Program tests: run build/vitrel end to end (scripts beside the code they test,
# named *_test.py). The examples' tests install this build's runtime and build
# the example against it, so they need the whole build. The tools' tests drive
# the program through the scripts in tools/.
find_package(Python3 COMPONENTS Interpreter)
file(GLOB_RECURSE PROGRAM_TESTS CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/runtime/src/*_test.py ${CMAKE_SOURCE_DIR}/desktop/src/*_test.py
  ${CMAKE_SOURCE_DIR}/examples/*_test.py ${CMAKE_SOURCE_DIR}/tools/*_test.py)
if(PROGRAM_TESTS AND NOT VITREL_SANITIZE)
  foreach(script ${PROGRAM_TESTS})
    get_filename_component(name ${script} NAME_WE)
    add_test(NAME program.${name}
      COMMAND ${Python3_EXECUTABLE} -m unittest -v ${name}
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
    get_filename_component(dir ${script} DIRECTORY)
    set_tests_properties(program.${name} PROPERTIES
      LABELS program TIMEOUT 600
      ENVIRONMENT "VITREL=$<TARGET_FILE:vitrel>;PYTHONPATH=${dir}")
    # Scripts named *_window_test.py open windows: like the window tests, one
    # at a time on the display.
    if(name MATCHES "_window_test$")
      set_tests_properties(program.${name} PROPERTIES RESOURCE_LOCK x_display_input LABELS "program;window")
    endif()
    # The render farm test starts a one-node Slurm cluster (as root).
    if(name STREQUAL "farm_slurm_test")
      set_tests_properties(program.${name} PROPERTIES LABELS "program;farm")
    endif()
  endforeach()
endif()

# Benchmarks (Google Benchmark), run by `make bench`, not by the test suite.
find_package(benchmark QUIET)
file(GLOB_RECURSE BENCH_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/runtime/src/*_bench.cpp ${CMAKE_SOURCE_DIR}/desktop/src/*_bench.cpp)
if(benchmark_FOUND AND BENCH_SOURCES AND NOT VITREL_SANITIZE)
  add_executable(benchmarks ${BENCH_SOURCES})
  target_link_libraries(benchmarks PRIVATE vitrel_app kestro_private kestro_alloc_counting benchmark::benchmark benchmark::benchmark_main)
  # FFTW (single precision) only as the FFT benchmark's yardstick; that one
  # benchmark is left out where it is not installed.
  pkg_check_modules(FFTW3F QUIET IMPORTED_TARGET fftw3f)
  if(FFTW3F_FOUND)
    target_link_libraries(benchmarks PRIVATE PkgConfig::FFTW3F)
    target_compile_definitions(benchmarks PRIVATE KESTRO_HAVE_FFTW=1)
  endif()
  # The sound server's simple playback interface only for the live input's
  # latency benchmark, which plays its kicks through it.
  pkg_check_modules(PULSE_SIMPLE QUIET IMPORTED_TARGET libpulse-simple)
  if(PULSE_SIMPLE_FOUND)
    target_link_libraries(benchmarks PRIVATE PkgConfig::PULSE_SIMPLE)
    target_compile_definitions(benchmarks PRIVATE KESTRO_HAVE_PULSE_SIMPLE=1)
  endif()
endif()

# The set-up script's choice of Debian mirror.
if(NOT VITREL_SANITIZE)
  add_test(NAME tools.setup_mirror COMMAND bash ${CMAKE_SOURCE_DIR}/tools/setup_mirror_test.sh)
  set_tests_properties(tools.setup_mirror PROPERTIES LABELS tools)
endif()
