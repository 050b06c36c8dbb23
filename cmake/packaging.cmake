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

# CUPS refuses to run a filter that is not owned by root or is writable by
# group or others; 0755, as Debian installs CUPS's own filters, satisfies it.
set(veltra_program_permissions
    OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS rastertoveltra
        RUNTIME DESTINATION ${VELTRA_CUPS_FILTER_DIR}
        PERMISSIONS ${veltra_program_permissions})
install(FILES ${VELTRA_PPD_FILE}
        DESTINATION ${VELTRA_PPD_INSTALL_DIR}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
if(TARGET veltra-preview)
  install(TARGETS veltra-preview RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The package's documents: copyright, changelog and a manual page for every
# command, compressed as Debian wants them (gzip -9n: no name, no time stamp,
# so the same sources give the same package).
set(veltra_packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
set(veltra_packaging_out ${PROJECT_BINARY_DIR}/packaging)
find_program(GZIP_EXECUTABLE gzip REQUIRED)

# The copy is configured: a manual page names the version as @PROJECT_VERSION@.
function(veltra_gzip_for_package source gz_out)
  get_filename_component(name ${source} NAME)
  set(copy ${veltra_packaging_out}/${name})
  configure_file(${source} ${copy} @ONLY)
  add_custom_command(
    OUTPUT ${copy}.gz
    COMMAND ${GZIP_EXECUTABLE} -9nkf ${copy}
    DEPENDS ${copy}
    VERBATIM)
  set(${gz_out} ${copy}.gz PARENT_SCOPE)
endfunction()

set(veltra_doc_permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

veltra_gzip_for_package(${veltra_packaging_dir}/changelog veltra_changelog_gz)
install(FILES ${veltra_packaging_dir}/copyright ${veltra_changelog_gz}
        DESTINATION ${CMAKE_INSTALL_DOCDIR}
        PERMISSIONS ${veltra_doc_permissions})
set(veltra_package_documents ${veltra_changelog_gz})

# A manual page for each command the package puts on the PATH.
set(veltra_commands veltra-preview veltra-printer-app)
foreach(command IN LISTS veltra_commands)
  if(TARGET ${command})
    veltra_gzip_for_package(${veltra_packaging_dir}/${command}.1 manual_page_gz)
    install(FILES ${manual_page_gz}
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
            PERMISSIONS ${veltra_doc_permissions})
    list(APPEND veltra_package_documents ${manual_page_gz})
  endif()
endforeach()
add_custom_target(veltra_package_documents ALL DEPENDS ${veltra_package_documents})

# The printer application runs as a system service, like the CUPS scheduler
# it stands beside; Debian 12 keeps system units in /lib/systemd/system.
set(VELTRA_SYSTEMD_UNIT_DIR /lib/systemd/system CACHE PATH
    "Directory in which systemd finds the package's system units")
if(TARGET veltra-printer-app)
  install(TARGETS veltra-printer-app RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${veltra_packaging_dir}/veltra-printer-app.service
          DESTINATION ${VELTRA_SYSTEMD_UNIT_DIR}
          PERMISSIONS ${veltra_doc_permissions})
endif()

# Debian package: `cpack -G DEB` in the build directory.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rastertoveltra)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "rastertoveltra developers")
# Debian wants a name and an address: the package's bug reports go there.
set(VELTRA_PACKAGE_MAINTAINER
    "rastertoveltra developers <maintainers@users.noreply.c-seed-749daba1.example>"
    CACHE STRING "Maintainer of the Debian package: Name <address>")
set(CPACK_PACKAGE_CONTACT "${VELTRA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "CUPS driver for the Veltra direct-thermal label and receipt printer")
set(CPACK_PACKAGE_DESCRIPTION
    "The rastertoveltra filter turns CUPS raster pages into the printer's\n\
command stream, with optional page rotation and feeding past blank\n\
stretches; the package also holds the printer's PPD and veltra-preview,\n\
which explains, checks and draws a printer stream.")
if(TARGET veltra-printer-app)
  string(APPEND CPACK_PACKAGE_DESCRIPTION "\n\
veltra-printer-app makes the printer an IPP Everywhere printer for\n\
driverless clients, through the same encoder.")
endif()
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
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELTRA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps (dpkg-dev) adds the libraries the programs link against;
# the scheduler that runs the filter and the filters that render a document
# into CUPS raster come from cups and cups-filters; the printer
# application's PDF renderer is mupdf-tools' mutool (or Ghostscript, which
# cups-filters brings).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "cups, cups-filters, mupdf-tools")
# The printer application is found by phones and computers through it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "avahi-daemon")

# With the printer application, its service is enabled and started on
# installation, stopped on removal and forgotten on purge, as debhelper's
# dh_installsystemd does; the scripts tolerate a machine without systemd.
if(TARGET veltra-printer-app)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
      ${veltra_packaging_dir}/debian/postinst
      ${veltra_packaging_dir}/debian/prerm
      ${veltra_packaging_dir}/debian/postrm)
  # Maintainer scripts 0755 and control files 0644, whatever the checkout's modes.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

include(CPack)
