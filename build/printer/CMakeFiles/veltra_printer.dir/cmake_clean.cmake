file(REMOVE_RECURSE
  "CMakeFiles/veltra_printer.dir/commands.cpp.o"
  "CMakeFiles/veltra_printer.dir/commands.cpp.o.d"
  "CMakeFiles/veltra_printer.dir/output_sink.cpp.o"
  "CMakeFiles/veltra_printer.dir/output_sink.cpp.o.d"
  "CMakeFiles/veltra_printer.dir/output_stream.cpp.o"
  "CMakeFiles/veltra_printer.dir/output_stream.cpp.o.d"
  "CMakeFiles/veltra_printer.dir/page_commands.cpp.o"
  "CMakeFiles/veltra_printer.dir/page_commands.cpp.o.d"
  "CMakeFiles/veltra_printer.dir/sigterm_catch.cpp.o"
  "CMakeFiles/veltra_printer.dir/sigterm_catch.cpp.o.d"
  "libveltra_printer.a"
  "libveltra_printer.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/veltra_printer.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
