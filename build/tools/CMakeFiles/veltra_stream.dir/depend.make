# Empty dependencies file for veltra_stream.
# This may be replaced when dependencies are built.
