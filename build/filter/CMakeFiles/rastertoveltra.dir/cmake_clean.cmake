file(REMOVE_RECURSE
  "CMakeFiles/rastertoveltra.dir/main.cpp.o"
  "CMakeFiles/rastertoveltra.dir/main.cpp.o.d"
  "rastertoveltra"
  "rastertoveltra.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/rastertoveltra.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
