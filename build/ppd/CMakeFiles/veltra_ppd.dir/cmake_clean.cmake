file(REMOVE_RECURSE
  "CMakeFiles/veltra_ppd"
  "veltra.ppd"
)

# Per-language clean rules from dependency scanning.
foreach(lang )
  include(CMakeFiles/veltra_ppd.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
