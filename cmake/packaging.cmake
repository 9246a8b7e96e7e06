# The Debian package, built with `cpack -G DEB` from a configured build:
# talvane-verify_<version>_<arch>.deb, installing under /usr the programs, their
# manual pages, the review service's systemd unit (installed, not enabled), and
# the library, headers and CMake package for in-process use.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME talvane-verify)
set(CPACK_PACKAGE_VENDOR "Talvane")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Talvane maintainers <maintainers@talvane.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "verify the provenance evidence recorded beside an asset")
# Wrapped as the package's control file wants its long description.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "talvane-verify checks the provenance evidence that an authoring"
  "application records beside a finished asset: a JSON manifest, a JSON-lines"
  "action log whose entries form a SHA-256 evidence chain, and the asset"
  "itself. It recomputes the digests the evidence claims, walks the chain,"
  "checks that no AI tool was declared in the creation path, and prints a"
  "fixed-layout report with a VERIFIED or FAILED verdict and a matching exit"
  "status. The static library, headers and CMake package (talvane::talvane)"
  "let other programs verify or produce evidence in-process. talvane serve"
  "receives evidence over HTTP, verifies and keeps it, and shows it to"
  "reviewers in a browser; a systemd unit (talvane.service) runs it.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The runtime dependencies (libssl3 for libcrypto, the C and C++ runtimes) are
# read off the executable by dpkg-shlibdeps; without it, they are declared.
find_program(TALVANE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TALVANE_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, libssl3 (>= 3.0)")
endif()
# Linking the static library needs the libcrypto development files.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libssl-dev (>= 3.0)")

# A source package, should anyone ask cpack for one, leaves builds and history out.
set(CPACK_SOURCE_IGNORE_FILES "/build/" "/\\\\.git/" "/\\\\.cache/")

include(CPack)
