#!/bin/sh
# Runs a test that ends processes inside a PID namespace of its own, so it cannot touch
# a program of the same name that someone else runs on this machine. Where namespaces are not
# allowed, runs it as it is.
for prefix in "" "--user --map-root-user"; do
  # shellcheck disable=SC2086 # the prefix is a list of options
  if unshare $prefix --pid --fork --mount-proc --kill-child true 2>/dev/null; then
    exec unshare $prefix --pid --fork --mount-proc --kill-child "$@"
  fi
done
exec "$@"
