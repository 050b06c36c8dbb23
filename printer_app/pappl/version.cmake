# version.sh for CMake: the one place that names the PAPPL we build on.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/version.sh" _pappl_version_lines REGEX "^PAPPL_[A-Z0-9_]+=")
foreach(_line IN LISTS _pappl_version_lines)
  string(REGEX MATCH "^PAPPL_([A-Z0-9_]+)=(.*)$" _match "${_line}")
  set(VELTRA_PAPPL_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()
