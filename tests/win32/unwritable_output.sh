#!/usr/bin/env bash
# The tool's output that cannot be written, short or long: a full device and
# a closed stdout are status 5 and one line on stderr.
#   unwritable_output.sh COMMAND...   (the tool, with its emulator first)
for run in '--version >/dev/full' '--explain --json >/dev/full' '--version >&-'; do
  err=$(eval '"$@"' "$run" 2>&1 </dev/null)
  status=$?
  if [[ $status != 5 || $err != 'devicecode: cannot write to standard output'* ]]; then
    echo "FAIL $run: status $status, $err"
    exit 1
  fi
  echo "ok   $run"
done
