# Installation into CUPS and the Debian package.
#
# CUPS runs a filter only from its own server directory and finds drivers
# only where cups-driverd looks, so those two destinations are CUPS's own
# absolute paths, whatever CMAKE_INSTALL_PREFIX says.  DESTDIR and CPack's
# staging still apply to them.

include(GNUInstallDirs)

# CUPS's server directory: cups-config knows it; pkg-config does where a
# cups.pc is shipped; /usr/lib/cups is where Debian keeps it.
function(veltra_find_cups_serverbin out)
  find_program(CUPS_CONFIG_EXECUTABLE cups-config)
  if(CUPS_CONFIG_EXECUTABLE)
    execute_process(COMMAND ${CUPS_CONFIG_EXECUTABLE} --serverbin
                    OUTPUT_VARIABLE dir OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0 AND dir)
      set(${out} "${dir}" PARENT_SCOPE)
      return()
    endif()
  endif()
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_get_variable(dir cups cups_serverbin)
    if(dir)
      set(${out} "${dir}" PARENT_SCOPE)
      return()
    endif()
  endif()
  set(${out} /usr/lib/cups PARENT_SCOPE)
endfunction()

veltra_find_cups_serverbin(veltra_serverbin)
set(VELTRA_CUPS_FILTER_DIR "${veltra_serverbin}/filter" CACHE PATH
    "Directory from which CUPS runs filters")
# cups-driverd lists every PPD below /usr/share/ppd; a directory of our own
# keeps the package's files apart from other drivers'.
set(VELTRA_PPD_INSTALL_DIR /usr/share/ppd/veltra CACHE PATH
    "Directory in which CUPS finds the printer's PPD")

# CUPS refuses to run a filter that is writable by group or others.
set(veltra_program_permissions
    OWNER_READ OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS rastertoveltra
        RUNTIME DESTINATION ${VELTRA_CUPS_FILTER_DIR}
        PERMISSIONS ${veltra_program_permissions})
install(FILES ${VELTRA_PPD_FILE}
        DESTINATION ${VELTRA_PPD_INSTALL_DIR}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
if(TARGET veltra-preview)
  install(TARGETS veltra-preview RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# Debian package: `cpack -G DEB` in the build directory.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rastertoveltra)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "rastertoveltra developers")
set(CPACK_PACKAGE_CONTACT "rastertoveltra developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "CUPS driver for the Veltra direct-thermal label and receipt printer")
set(CPACK_PACKAGE_DESCRIPTION
    "The rastertoveltra filter turns CUPS raster pages into the printer's\n\
command stream, with optional page rotation and feeding past blank\n\
stretches; the package also holds the printer's PPD.")
# The package lays out absolute paths (CUPS's own directories) next to
# prefix-relative ones; staging through DESTDIR keeps all of them inside
# the package instead of the build machine's file system.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "rastertoveltra developers")
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps (dpkg-dev) adds the libraries the programs link against;
# the scheduler that runs the filter and the filters that render a document
# into CUPS raster come from cups and cups-filters.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "cups, cups-filters")

include(CPack)
