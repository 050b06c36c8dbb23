file(REMOVE_RECURSE
  "CMakeFiles/veltra-preview.dir/veltra_preview.cpp.o"
  "CMakeFiles/veltra-preview.dir/veltra_preview.cpp.o.d"
  "veltra-preview"
  "veltra-preview.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/veltra-preview.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
