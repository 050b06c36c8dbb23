file(REMOVE_RECURSE
  "libveltra_page.a"
)
