file(REMOVE_RECURSE
  "libveltra_stream.a"
)
