# Empty dependencies file for veltra_page.
# This may be replaced when dependencies are built.
