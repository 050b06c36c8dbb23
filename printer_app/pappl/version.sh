# The PAPPL the printer application is built on and checked against:
# Debian 12's source package, its upstream tarball and that tarball's digest.
PAPPL_VERSION=1.3.1
PAPPL_DEBIAN_VERSION=1.3.1-2
PAPPL_SUITE=bookworm
PAPPL_TARBALL=pappl_1.3.1.orig.tar.gz
PAPPL_SHA256=890fd12aca8e2b2a45d5a89ba5fc74b9ad8d3eeef39d31c6bbf9c563c311223a
