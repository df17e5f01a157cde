# The runtime as a package for apps built outside this tree. `cmake --install`
# puts, under the prefix:
#   include/kestro/*.h              the public headers (kestro.h includes them
#                                   all); include/ is the one include path
#   lib/libkestro.a                 the runtime, its shaders and typeface inside
#   lib/libkestro_alloc_counting.a  the counting allocator, for apps that opt in
#                                   to allocation counts in the frame statistics
#   lib/libwebgpu_wrapper.so        Dawn (installed with the program)
#   lib/cmake/kestro/               kestroConfig.cmake, kestroConfigVersion.cmake,
#                                   Embed.cmake (kestro_embed_files)
#   lib/pkgconfig/kestro.pc, kestro-alloc-counting.pc
# Apps then use find_package(kestro 0.1 REQUIRED) and kestro::kestro, or
# pkg-config kestro; an app that wants its allocations counted also links
# kestro::alloc_counting, or pkg-config kestro-alloc-counting.
include(CMakePackageConfigHelpers)

# The public headers, as they stand in runtime/include/kestro/: the one
# include path of the package is include/.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/runtime/include/kestro DESTINATION include COMPONENT kestro)
install(TARGETS kestro kestro_alloc_counting ARCHIVE DESTINATION lib COMPONENT kestro)

# 0.x: a new minor version may change the interface.
set(KESTRO_VERSION ${PROJECT_VERSION})
# The pkg-config modules the runtime links (cmake/Dependencies.cmake), for the
# Requires line of kestro.pc and the dependencies kestroConfig.cmake finds.
list(JOIN KESTRO_PKG_MODULES " " KESTRO_PKG_REQUIRES)
configure_file(${CMAKE_SOURCE_DIR}/cmake/kestroConfig.cmake.in ${CMAKE_BINARY_DIR}/kestroConfig.cmake @ONLY)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/kestroConfigVersion.cmake VERSION ${KESTRO_VERSION}
  COMPATIBILITY SameMinorVersion)
configure_file(${CMAKE_SOURCE_DIR}/cmake/kestro.pc.in ${CMAKE_BINARY_DIR}/kestro.pc @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/cmake/kestro-alloc-counting.pc.in ${CMAKE_BINARY_DIR}/kestro-alloc-counting.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/kestroConfig.cmake ${CMAKE_BINARY_DIR}/kestroConfigVersion.cmake
  ${CMAKE_SOURCE_DIR}/cmake/Embed.cmake ${CMAKE_SOURCE_DIR}/cmake/EmbedFile.cmake
  DESTINATION lib/cmake/kestro COMPONENT kestro)
install(FILES ${CMAKE_BINARY_DIR}/kestro.pc ${CMAKE_BINARY_DIR}/kestro-alloc-counting.pc DESTINATION lib/pkgconfig
  COMPONENT kestro)
install(FILES ${CMAKE_BINARY_DIR}/lib/libwebgpu_wrapper.so DESTINATION lib COMPONENT kestro)
