file(REMOVE_RECURSE
  "libveltra_printer.a"
)
