# Run by `cmake --install` and CPack: writes the manual page for the prefix being installed to,
# compresses it and the changelog, and installs both. Given RAVLIO_MANUAL_TEMPLATE,
# RAVLIO_CHANGELOG, RAVLIO_DOCUMENTS_DIR and GZIP.
set(RAVLIO_PREFIX "${CMAKE_INSTALL_PREFIX}")
file(MAKE_DIRECTORY "${RAVLIO_DOCUMENTS_DIR}")
configure_file("${RAVLIO_MANUAL_TEMPLATE}" "${RAVLIO_DOCUMENTS_DIR}/ravlio.1" @ONLY)
foreach(source "${RAVLIO_DOCUMENTS_DIR}/ravlio.1" "${RAVLIO_CHANGELOG}")
  get_filename_component(name "${source}" NAME)
  execute_process(COMMAND "${GZIP}" -9nc "${source}" OUTPUT_FILE "${RAVLIO_DOCUMENTS_DIR}/${name}.gz"
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/man/man1" TYPE FILE
     FILES "${RAVLIO_DOCUMENTS_DIR}/ravlio.1.gz")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/doc/ravlio" TYPE FILE
     FILES "${RAVLIO_DOCUMENTS_DIR}/changelog.gz")
