# PAPPL, built from its pinned source with our patches (build.sh) when CMake
# configures, and offered as the static library Pappl::pappl. CMake
# configures again when a patch changes.
include("${CMAKE_CURRENT_LIST_DIR}/version.cmake")
set(VELTRA_PAPPL_SOURCE "${CMAKE_SOURCE_DIR}/deps/${VELTRA_PAPPL_TARBALL}" CACHE FILEPATH
    "PAPPL's source tarball (tools/fetch-pappl-source.sh fetches it)")

if(NOT EXISTS "${VELTRA_PAPPL_SOURCE}")
  message(STATUS "No PAPPL source at ${VELTRA_PAPPL_SOURCE}: the printer application is not built "
                 "(tools/fetch-pappl-source.sh brings it)")
  return()
endif()

set(_pappl_dir "${CMAKE_BINARY_DIR}/pappl")
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/patches/series" _pappl_series REGEX "^[^#]")
list(TRANSFORM _pappl_series PREPEND "${CMAKE_CURRENT_LIST_DIR}/patches/")
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${VELTRA_PAPPL_SOURCE}" "${CMAKE_CURRENT_LIST_DIR}/build.sh" "${CMAKE_CURRENT_LIST_DIR}/version.sh"
  "${CMAKE_CURRENT_LIST_DIR}/patches/series" ${_pappl_series})
message(STATUS "Building PAPPL ${VELTRA_PAPPL_VERSION} with our patches in ${_pappl_dir}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env "CC=${CMAKE_C_COMPILER}"
          sh "${CMAKE_CURRENT_LIST_DIR}/build.sh" "${VELTRA_PAPPL_SOURCE}" "${_pappl_dir}"
  RESULT_VARIABLE _pappl_result)
if(NOT _pappl_result EQUAL 0)
  message(FATAL_ERROR "PAPPL ${VELTRA_PAPPL_VERSION} could not be built (see above and ${_pappl_dir})")
endif()

file(READ "${_pappl_dir}/link-libraries.txt" _pappl_libraries)
string(STRIP "${_pappl_libraries}" _pappl_libraries)
separate_arguments(_pappl_libraries UNIX_COMMAND "${_pappl_libraries}")
add_library(Pappl::pappl STATIC IMPORTED)
set_target_properties(Pappl::pappl PROPERTIES
  IMPORTED_LOCATION "${_pappl_dir}/lib/libpappl.a"
  INTERFACE_INCLUDE_DIRECTORIES "${_pappl_dir}/include"
  INTERFACE_LINK_LIBRARIES "${_pappl_libraries};m")
