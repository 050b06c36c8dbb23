# Empty compiler generated dependencies file for veltra-preview.
# This may be replaced when dependencies are built.
