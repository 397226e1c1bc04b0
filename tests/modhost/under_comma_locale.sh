#!/usr/bin/env bash
# modhost reads and writes numbers the same way whatever the user's locale:
# under a locale whose decimal mark is a comma (de_DE, made here with
# localedef into FOLDER) info, validate's JSON and a render with fractional
# pin values give exactly what they give in the C locale.
#   under_comma_locale.sh MODHOST FOLDER RENDER(0|1)
# Exits 77 (skipped) where no such locale can be made.
set -euo pipefail
modhost=$1
folder=$2
render=$3
mkdir -p "$folder"
if ! localedef -i de_DE -f UTF-8 "$folder/de_DE.UTF-8" >/dev/null 2>&1 &&
   [ ! -d "$folder/de_DE.UTF-8" ]; then
  echo "under_comma_locale: localedef cannot make de_DE.UTF-8 here (package locales)"
  exit 77
fi
export LOCPATH=$folder
mark=$(LC_ALL=de_DE.UTF-8 locale decimal_point 2>/dev/null || true)
if [ "$mark" != "," ]; then
  echo "under_comma_locale: de_DE.UTF-8 has '$mark' for its decimal mark, not a comma"
  exit 77
fi
# What a command writes (both streams) and its exit status, as a digest;
# validate's times vary from run to run, so each becomes S where it is
# written with a point.
digest() {
  (
    set +e
    export LC_ALL=$1
    eval "$modhost $2" 2>&1
    echo "exit $?"
  ) | LC_ALL=C sed -E 's/"seconds": [0-9]+\.[0-9]+/"seconds": S/g; s/ [0-9]+\.[0-9]+s / Ss /g' |
    od -An -tx1 | md5sum
}
commands=(
  "info ./Module.so"
  "info ./shifter.so"
  "validate ./gainmodule.so --seed 1 --check description --check pin-table --json -"
)
if [ "$render" = 1 ]; then
  commands+=("render ./Module.so --signal noise -t 0.2 -p Limit=2.5 -p Mode=Limit -o - -q"
             "render ./shifter.so --signal noise -t 0.2 -p 'Pitch Shift=0.35' -p Active=ON -o - -q")
fi
status=0
for command in "${commands[@]}"; do
  if [ "$(digest C "$command")" != "$(digest de_DE.UTF-8 "$command")" ]; then
    echo "under_comma_locale: 'modhost $command' differs under de_DE.UTF-8"
    status=1
  fi
done
[ $status -ne 0 ] || echo "under_comma_locale: ${#commands[@]} commands alike under C and de_DE.UTF-8"
exit $status
