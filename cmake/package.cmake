# The Debian package, built by CPack's DEB generator from the install rules
# alone: what `cmake --install` puts under a prefix is what the package holds
# under /usr, with the changes Debian's policy asks of a package (stripped
# binaries, compressed manual pages and changelog, a copyright file), made in
# cmake/package_staging.cmake on CPack's staging copy.
#   cmake --preset release && cmake --build --preset release && cpack --config build/release/CPackConfig.cmake -B build/release/package
# or tools/package, which does the same.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME powerglove)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Power Glove reader maintainers")
set(CPACK_PACKAGE_CONTACT
    "Power Glove reader maintainers <maintainers@users.noreply.c-seed-f2130188.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # powerglove_VERSION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are read off the binaries (dpkg-shlibdeps), but for the one
# file a program reads at run time: glove-web serves Debian's three.js.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(TARGET glove-web)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libjs-three")
endif()
# Control files and data owned by root, as dpkg expects of any package.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The first line is the synopsis; each further line of the extended description
# starts with a space in the control file, which CPack adds.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "read a Nintendo Power Glove through a PC parallel port
The Power Glove reader is a console program that reads a Power Glove wired to
a PC parallel port and prints one line of six numbers per sample: the finger
bends, the wrist rotation, the hand's X, Y and Z and the keypad byte.
.
glove drives the machine's real parallel ports through the kernel's ppdev
interface; glove-sim runs the same program on a virtual PC with a virtual
glove, no hardware needed. Beside them: glove-view (a live terminal view),
glove-web (a live 3D hand in a web browser), glove-plot (a recording drawn as
SVG), glove-calibrate (the glove link's waits timed for this machine), and the
programs that bring the glove to other software where the build has them.")

set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package_staging.cmake)
# What the staging script needs to know of the source tree.
set(CPACK_GLOVE_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(CPACK_GLOVE_DOC_DIR ${CMAKE_INSTALL_DOCDIR})
set(CPACK_GLOVE_MAN_DIR ${CMAKE_INSTALL_MANDIR})

include(CPack)
