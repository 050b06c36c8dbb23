# Empty dependencies file for veltra.
# This may be replaced when dependencies are built.
