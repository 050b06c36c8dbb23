# Empty dependencies file for veltra_printer.
# This may be replaced when dependencies are built.
