# Empty dependencies file for rastertoveltra.
# This may be replaced when dependencies are built.
