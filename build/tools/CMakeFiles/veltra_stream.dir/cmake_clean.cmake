file(REMOVE_RECURSE
  "CMakeFiles/veltra_stream.dir/stream_decoder.cpp.o"
  "CMakeFiles/veltra_stream.dir/stream_decoder.cpp.o.d"
  "libveltra_stream.a"
  "libveltra_stream.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/veltra_stream.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
