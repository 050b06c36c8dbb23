
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/filter/debug_log.cpp" "filter/CMakeFiles/veltra.dir/debug_log.cpp.o" "gcc" "filter/CMakeFiles/veltra.dir/debug_log.cpp.o.d"
  "/work/main/filter/job.cpp" "filter/CMakeFiles/veltra.dir/job.cpp.o" "gcc" "filter/CMakeFiles/veltra.dir/job.cpp.o.d"
  "/work/main/filter/job_options.cpp" "filter/CMakeFiles/veltra.dir/job_options.cpp.o" "gcc" "filter/CMakeFiles/veltra.dir/job_options.cpp.o.d"
  "/work/main/filter/raster_input.cpp" "filter/CMakeFiles/veltra.dir/raster_input.cpp.o" "gcc" "filter/CMakeFiles/veltra.dir/raster_input.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/work/main/build/page/CMakeFiles/veltra_page.dir/DependInfo.cmake"
  "/work/main/build/printer/CMakeFiles/veltra_printer.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
