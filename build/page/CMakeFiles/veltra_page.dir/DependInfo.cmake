
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/page/block_locator.cpp" "page/CMakeFiles/veltra_page.dir/block_locator.cpp.o" "gcc" "page/CMakeFiles/veltra_page.dir/block_locator.cpp.o.d"
  "/work/main/page/compaction.cpp" "page/CMakeFiles/veltra_page.dir/compaction.cpp.o" "gcc" "page/CMakeFiles/veltra_page.dir/compaction.cpp.o.d"
  "/work/main/page/rotation.cpp" "page/CMakeFiles/veltra_page.dir/rotation.cpp.o" "gcc" "page/CMakeFiles/veltra_page.dir/rotation.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/work/main/build/printer/CMakeFiles/veltra_printer.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
