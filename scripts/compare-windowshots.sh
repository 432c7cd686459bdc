#!/usr/bin/env bash
# compare-windowshots.sh A B: compares two folders of window screenshots
# (tests/ui/tst_windowshots.cpp) byte for byte. Prints the name of each picture
# that differs or is in one folder only; exits non-zero when there is any.
set -u
if [ $# -ne 2 ] || [ ! -d "$1" ] || [ ! -d "$2" ]; then
  echo "usage: $0 FOLDER-A FOLDER-B" >&2
  exit 2
fi
a=$1 b=$2 status=0 count=0
names=$( { (cd "$a" && ls -1 -- *.png 2>/dev/null); (cd "$b" && ls -1 -- *.png 2>/dev/null); } | sort -u)
if [ -z "$names" ]; then
  echo "no pictures in $a or $b" >&2
  exit 2
fi
while IFS= read -r name; do
  count=$((count + 1))
  if [ ! -f "$a/$name" ]; then
    echo "missing in $a: $name"
    status=1
  elif [ ! -f "$b/$name" ]; then
    echo "missing in $b: $name"
    status=1
  elif ! cmp -s -- "$a/$name" "$b/$name"; then
    echo "differs: $name"
    status=1
  fi
done <<<"$names"
[ $status -eq 0 ] && echo "all $count pictures identical"
exit $status
