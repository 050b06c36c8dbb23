file(REMOVE_RECURSE
  "CMakeFiles/veltra.dir/debug_log.cpp.o"
  "CMakeFiles/veltra.dir/debug_log.cpp.o.d"
  "CMakeFiles/veltra.dir/job.cpp.o"
  "CMakeFiles/veltra.dir/job.cpp.o.d"
  "CMakeFiles/veltra.dir/job_options.cpp.o"
  "CMakeFiles/veltra.dir/job_options.cpp.o.d"
  "CMakeFiles/veltra.dir/raster_input.cpp.o"
  "CMakeFiles/veltra.dir/raster_input.cpp.o.d"
  "libveltra.a"
  "libveltra.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/veltra.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
