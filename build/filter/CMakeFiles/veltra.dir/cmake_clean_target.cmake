file(REMOVE_RECURSE
  "libveltra.a"
)
