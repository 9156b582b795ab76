# Runs at install time, so that the unit files name the paths of this very installation (also
# when the prefix is chosen only then, as with `cmake --install build --prefix /opt/orvane`).
# Set by the caller: ORVANE_PACKAGING_DIR (this folder), ORVANE_UNITS_DIR (a scratch folder).
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(etc "/etc")
else()
  set(etc "${CMAKE_INSTALL_PREFIX}/etc")
endif()
set(ORVANE_BIN "${CMAKE_INSTALL_PREFIX}/bin/orvane")
set(ORVANE_SITE_DIR "${CMAKE_INSTALL_PREFIX}/share/orvane/site")
set(ORVANE_DOWNLOADS_DIR "${CMAKE_INSTALL_PREFIX}/share/orvane/downloads")
set(ORVANE_DOC_DIR "${CMAKE_INSTALL_PREFIX}/share/doc/orvane")
set(ORVANE_ENV_FILE "${etc}/default/orvane")
file(READ "${ORVANE_PACKAGING_DIR}/sandbox.conf" ORVANE_SANDBOX)
string(STRIP "${ORVANE_SANDBOX}" ORVANE_SANDBOX)
foreach(unit orvane.service orvane@.service)
  configure_file("${ORVANE_PACKAGING_DIR}/${unit}.in" "${ORVANE_UNITS_DIR}/${unit}" @ONLY)
endforeach()
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system" TYPE FILE
     FILES "${ORVANE_UNITS_DIR}/orvane.service" "${ORVANE_UNITS_DIR}/orvane@.service")
file(INSTALL DESTINATION "${etc}/default" TYPE FILE RENAME orvane
     FILES "${ORVANE_PACKAGING_DIR}/orvane.default")
