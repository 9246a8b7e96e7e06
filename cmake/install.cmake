# What `cmake --install` puts under the prefix: the programs, their manual
# pages, the review service's systemd unit, and everything a program needs to
# verify (or produce) evidence in-process: the static library, the public
# headers and a CMake package, so that
#   find_package(talvane CONFIG REQUIRED)
#   target_link_libraries(app PRIVATE talvane::talvane)
# is all a consumer writes.
include(CMakePackageConfigHelpers)

set(TALVANE_CMAKE_PACKAGE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/talvane")

install(TARGETS talvane-verify talvane-cli RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(TARGETS talvane EXPORT talvaneTargets ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}")
# A stripped install (cmake --install --strip, and the Debian package) drops the
# archive's debug information, most of its size, but keeps the symbols that
# linking needs: a plain strip would leave an archive nothing can link.
if(CMAKE_STRIP)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:talvane>\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()")
endif()
install(DIRECTORY "${PROJECT_SOURCE_DIR}/include/talvane"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}"
  FILES_MATCHING PATTERN "*.hpp")

# The library is static, so its private use of libcrypto reaches every program
# that links it: the exported target carries OpenSSL::Crypto as a link-only
# dependency, and the package config finds OpenSSL before loading the target.
install(EXPORT talvaneTargets
  NAMESPACE talvane::
  FILE talvaneTargets.cmake
  DESTINATION "${TALVANE_CMAKE_PACKAGE_DIR}")
configure_package_config_file(
  "${CMAKE_CURRENT_LIST_DIR}/talvaneConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/talvaneConfig.cmake"
  INSTALL_DESTINATION "${TALVANE_CMAKE_PACKAGE_DIR}")
# Before 1.0 a minor release may change the API, so only the same minor version matches.
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/talvaneConfigVersion.cmake"
  COMPATIBILITY SameMinorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/talvaneConfig.cmake"
  "${PROJECT_BINARY_DIR}/talvaneConfigVersion.cmake"
  DESTINATION "${TALVANE_CMAKE_PACKAGE_DIR}")

# The manual pages (every docs/*.1), compressed as manual pages are shipped
# (-n: no name or time stamp inside, so the same page always gives the same bytes).
find_program(TALVANE_GZIP gzip)
file(GLOB talvane_man_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/docs/*.1")
set(talvane_man_pages)
foreach(source IN LISTS talvane_man_sources)
  get_filename_component(name "${source}" NAME)
  if(TALVANE_GZIP)
    set(page "${PROJECT_BINARY_DIR}/man/${name}.gz")
    add_custom_command(
      OUTPUT "${page}"
      COMMAND "${CMAKE_COMMAND}" -E copy "${source}" "${PROJECT_BINARY_DIR}/man/${name}"
      COMMAND "${TALVANE_GZIP}" -9nf "${PROJECT_BINARY_DIR}/man/${name}"
      DEPENDS "${source}"
      COMMENT "Compressing the manual page ${name}"
      VERBATIM)
  else()
    set(page "${source}")
  endif()
  list(APPEND talvane_man_pages "${page}")
endforeach()
add_custom_target(talvane-manpage ALL DEPENDS ${talvane_man_pages})
install(FILES ${talvane_man_pages} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

# The review service as a system service (talvane serve under systemd,
# sandboxed, its data in /var/lib/talvane). systemd reads units from
# PREFIX/lib/systemd/system for the prefixes /usr and /usr/local, whatever
# the libraries' folder is; the unit starts /usr/bin/talvane, the package's program.
install(FILES "${PROJECT_SOURCE_DIR}/packaging/talvane.service" DESTINATION lib/systemd/system)
# Its reference and its API as OpenAPI, where the package's documents go.
install(FILES "${PROJECT_SOURCE_DIR}/docs/serve.md" "${PROJECT_SOURCE_DIR}/docs/openapi.yaml"
  DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/talvane-verify")
