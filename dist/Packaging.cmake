# The Debian packages, made by CPack's DEB generator from the install components of
# dist/CMakeLists.txt: `tamsa` (component viewer) and `tamsa-imagery` (component imagery).
# scripts/package builds them (or the `package` target, without the lintian check).

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tamsa)
set(CPACK_PACKAGE_VENDOR "Tamsa Project")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TAMSA_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL viewer imagery)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_VIEWER_PACKAGE_NAME tamsa)
set(CPACK_DEBIAN_VIEWER_PACKAGE_SHLIBDEPS ON)
# The program opens libcurl and netCDF with dlopen when it first needs them, so
# dpkg-shlibdeps does not see them: the packages that hold the libraries the build found
# are named here, ahead of what it finds.
set(tamsa_dlopened_packages)
foreach(library ${CURL_LIBRARIES} ${NETCDF_LINK_LIBRARIES})
  get_filename_component(file ${library} REALPATH)
  execute_process(COMMAND dpkg-query -S ${file} OUTPUT_VARIABLE owner RESULT_VARIABLE failed
                  ERROR_QUIET)
  if(failed OR NOT owner MATCHES "^([^:, ]+)")
    message(WARNING "no Debian package holds ${file}: the viewer's package will not depend on it")
    continue()
  endif()
  list(APPEND tamsa_dlopened_packages ${CMAKE_MATCH_1})
endforeach()
string(REPLACE ";" ", " CPACK_DEBIAN_VIEWER_PACKAGE_DEPENDS "${tamsa_dlopened_packages}")
set(CPACK_DEBIAN_VIEWER_PACKAGE_RECOMMENDS "tamsa-imagery, gmt-gshhg-low")
set(CPACK_DEBIAN_VIEWER_DESCRIPTION "desktop globe viewer that flies around the Earth
Tamsa World Explorer shows the Earth as a sphere covered by NASA's Blue Marble
picture of the current month, in one OpenGL window that you fly through with
the keyboard: orbit, travel, rise and sink, pitch, yaw, roll and zoom.

The picture is fetched once over HTTP from an imagery server and kept in a
per-user cache. The package tamsa-imagery serves it on this machine, which
the viewer uses by default.")

set(CPACK_DEBIAN_IMAGERY_PACKAGE_NAME tamsa-imagery)
set(CPACK_DEBIAN_IMAGERY_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_IMAGERY_PACKAGE_DEPENDS "python3, xplanet-images")
# prepare scales NASA's originals with ImageMagick and checks every result with djpeg;
# prepare --tiles cuts tile pyramids with GDAL's Python bindings.
set(CPACK_DEBIAN_IMAGERY_PACKAGE_RECOMMENDS "imagemagick, libjpeg-turbo-progs, python3-gdal")
set(CPACK_DEBIAN_IMAGERY_DESCRIPTION "imagery server for the Tamsa World Explorer globe viewer
tamsa-imagery-server serves the twelve monthly Blue Marble pictures that the
viewer tamsa fetches, on http://127.0.0.1:${TAMSA_IMAGERY_PORT}/public/ (the viewer's default),
with the picture of the package xplanet-images for every month.

Its systemd socket unit starts it on the first request, for every user of the
machine, as an unprivileged throw-away user with read-only access. It can
also prepare NASA's monthly originals to serve instead, and cut them into tile
pyramids (WorldCRS84Quad, 256 x 256 JPEG tiles) that it serves under /tiles/.")
# The maintainer scripts, under the names dpkg gives them.
foreach(script postinst prerm postrm)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/tamsa-imagery.${script}
                 ${PROJECT_BINARY_DIR}/dist/tamsa-imagery-control/${script} COPYONLY)
  list(APPEND CPACK_DEBIAN_IMAGERY_PACKAGE_CONTROL_EXTRA
       ${PROJECT_BINARY_DIR}/dist/tamsa-imagery-control/${script})
endforeach()

include(CPack)
