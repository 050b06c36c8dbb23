# Empty custom commands generated dependencies file for veltra_ppd.
# This may be replaced when dependencies are built.
