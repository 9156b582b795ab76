# Installation layout and the Debian package (included from the top CMakeLists.txt).
#   cmake --install build                 bin/orvane, share/orvane/{site,downloads}, the units
#   cpack --config build/CPackConfig.cmake -B build/package    orvane_<version>_amd64.deb

# The version is the one the server reports.
file(STRINGS "${CMAKE_SOURCE_DIR}/src/world/rules.h" version_line REGEX "kVersion = \"")
string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" ORVANE_VERSION "${version_line}")

install(TARGETS orvane RUNTIME DESTINATION bin)
# The built site (see cmake/build_site.cmake), not its source.
install(DIRECTORY "${ORVANE_SITE_DIR}/" DESTINATION share/orvane/site)
install(FILES "${CMAKE_SOURCE_DIR}/packaging/downloads-README.txt" DESTINATION share/orvane/downloads
        RENAME README.txt)
install(FILES "${CMAKE_SOURCE_DIR}/README.md" DESTINATION share/doc/orvane)
# Debian keeps a package's changelog compressed (gzip -9n: no name or time stamp inside) and its
# copyright beside it.
execute_process(
  COMMAND gzip -9nc "${CMAKE_SOURCE_DIR}/packaging/debian/changelog"
  OUTPUT_FILE "${CMAKE_BINARY_DIR}/changelog.gz" RESULT_VARIABLE gzip_failed)
if(gzip_failed)
  message(FATAL_ERROR "gzip of packaging/debian/changelog failed")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${CMAKE_SOURCE_DIR}/packaging/debian/changelog")
install(FILES "${CMAKE_BINARY_DIR}/changelog.gz" "${CMAKE_SOURCE_DIR}/packaging/debian/copyright"
        DESTINATION share/doc/orvane)
install(CODE "set(ORVANE_PACKAGING_DIR \"${CMAKE_SOURCE_DIR}/packaging\")
set(ORVANE_UNITS_DIR \"${CMAKE_BINARY_DIR}/units\")")
install(SCRIPT "${CMAKE_SOURCE_DIR}/packaging/install-units.cmake")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvane)
set(CPACK_PACKAGE_VERSION "${ORVANE_VERSION}")
set(CPACK_PACKAGE_CONTACT "The Orvane developers <orvane@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "server of The Orvane, a persistent multiplayer camp-building game")
set(CPACK_PACKAGE_DESCRIPTION
    "One process serves the game's JSON API, its web client and its downloads over plain HTTP and keeps the world in /var/lib/orvane. Comes with a hardened systemd service (orvane.service) and a template for several worlds (orvane@.service).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# The environment file goes to /etc: install with DESTDIR so that absolute paths stay inside
# the package.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The runtime dependencies come from the shared libraries the binary links (Boost is headers).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${CMAKE_SOURCE_DIR}/packaging/debian/conffiles;${CMAKE_SOURCE_DIR}/packaging/debian/postinst;${CMAKE_SOURCE_DIR}/packaging/debian/prerm;${CMAKE_SOURCE_DIR}/packaging/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
