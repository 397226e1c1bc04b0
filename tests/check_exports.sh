#!/usr/bin/env bash
# Checks that a module library exports exactly getModuleProperties and
# makeModule, undecorated, and (for a DLL) imports nothing but system DLLs.
set -euo pipefail
lib=$1
want=$'getModuleProperties\nmakeModule'
case "$lib" in
  *.dll)
    dump=$(objdump -p "$lib")
    got=$(awk '/\[Ordinal\/Name Pointer\] Table/{t=1;next} t&&/^[[:space:]]*\[/{print $NF;next} t&&!/^[[:space:]]*\[/{t=0}' <<<"$dump" | sort)
    imports=$(awk '/DLL Name:/{print tolower($3)}' <<<"$dump" | sort -u)
    bad=$(grep -v -x -E 'kernel32\.dll|msvcrt\.dll|user32\.dll|advapi32\.dll|ntdll\.dll|api-ms-win-.*\.dll' <<<"$imports" || true)
    if [ -n "$bad" ]; then echo "$lib imports non-system DLLs: $bad"; exit 1; fi
    ;;
  *)
    got=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRVW]$/ {print $3}' | sort)
    ;;
esac
if [ "$got" != "$want" ]; then
  echo "$lib exports:"; echo "$got"; echo "expected:"; echo "$want"; exit 1
fi
echo "$lib exports exactly: $(echo $got)"
