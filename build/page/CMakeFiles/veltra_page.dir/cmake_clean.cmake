file(REMOVE_RECURSE
  "CMakeFiles/veltra_page.dir/block_locator.cpp.o"
  "CMakeFiles/veltra_page.dir/block_locator.cpp.o.d"
  "CMakeFiles/veltra_page.dir/compaction.cpp.o"
  "CMakeFiles/veltra_page.dir/compaction.cpp.o.d"
  "CMakeFiles/veltra_page.dir/rotation.cpp.o"
  "CMakeFiles/veltra_page.dir/rotation.cpp.o.d"
  "libveltra_page.a"
  "libveltra_page.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/veltra_page.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
