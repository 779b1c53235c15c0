#!/bin/bash
# The by-hand way to restart a command once per line of standard input:
# a plain shell loop. It restarts at the end of a line, when read returns.
#
#   shell_loop.sh command [args...]
"$@" &
child=$!
while IFS= read -r line || [[ -n $line ]]; do
  kill -TERM "$child"
  wait "$child"
  "$@" &
  child=$!
done
