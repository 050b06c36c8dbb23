
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/printer/commands.cpp" "printer/CMakeFiles/veltra_printer.dir/commands.cpp.o" "gcc" "printer/CMakeFiles/veltra_printer.dir/commands.cpp.o.d"
  "/work/main/printer/output_sink.cpp" "printer/CMakeFiles/veltra_printer.dir/output_sink.cpp.o" "gcc" "printer/CMakeFiles/veltra_printer.dir/output_sink.cpp.o.d"
  "/work/main/printer/output_stream.cpp" "printer/CMakeFiles/veltra_printer.dir/output_stream.cpp.o" "gcc" "printer/CMakeFiles/veltra_printer.dir/output_stream.cpp.o.d"
  "/work/main/printer/page_commands.cpp" "printer/CMakeFiles/veltra_printer.dir/page_commands.cpp.o" "gcc" "printer/CMakeFiles/veltra_printer.dir/page_commands.cpp.o.d"
  "/work/main/printer/sigterm_catch.cpp" "printer/CMakeFiles/veltra_printer.dir/sigterm_catch.cpp.o" "gcc" "printer/CMakeFiles/veltra_printer.dir/sigterm_catch.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
