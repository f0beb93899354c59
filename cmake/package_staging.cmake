# Run by CPack on its staging copy of the install, before the .deb is made:
# what Debian's policy asks of a package beyond the install rules. Manual pages
# and the changelog are compressed with gzip -9n (no name or time inside, so the
# package is the same for the same tree); the changelog is the one entry of this
# version, in Debian's format, dated from SOURCE_DATE_EPOCH where it is set.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
if(NOT IS_DIRECTORY "${root}")
  message(FATAL_ERROR "package staging: no ${root} to stage")
endif()

find_program(GZIP gzip REQUIRED)
file(GLOB_RECURSE pages "${root}/${CPACK_GLOVE_MAN_DIR}/*")
foreach(page ${pages})
  if(NOT page MATCHES "\\.gz$")
    execute_process(COMMAND ${GZIP} -9nf "${page}" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "package staging: gzip ${page} failed")
    endif()
  endif()
endforeach()

string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(changelog "${root}/${CPACK_GLOVE_DOC_DIR}/changelog")
file(WRITE "${changelog}"
  "${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
  "  * Version ${CPACK_PACKAGE_VERSION}, packaged from the project's install rules.\n\n"
  " -- ${CPACK_PACKAGE_CONTACT}  ${date}\n")
execute_process(COMMAND ${GZIP} -9nf "${changelog}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "package staging: gzip ${changelog} failed")
endif()
