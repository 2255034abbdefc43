#!/bin/sh
# Usage: check_exports.sh MODULE [OBJDUMP]
# The module exports exactly the five names, undecorated. With OBJDUMP (a
# Windows DLL), it also imports from system DLLs only.
set -eu
module=$1
objdump=${2:-}
expected="Veilmix
Veilmix_exit
Veilmix_init
Veilmix_version
miSetModuleHandle"

if [ -z "$objdump" ]; then
    actual=$(nm -D --defined-only "$module" | awk '{print $3}' | sort)
else
    table=$("$objdump" -p "$module")
    # Lines of the name pointer table look like "	[   0] Veilmix".
    actual=$(printf '%s\n' "$table" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
        sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort)
    imports=$(printf '%s\n' "$table" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
    for dll in $imports; do
        case "$dll" in
            kernel32.dll | msvcrt.dll | ntdll.dll | user32.dll | advapi32.dll | api-ms-win-*) ;;
            *) echo "$module imports $dll, which is not a system DLL"; exit 1 ;;
        esac
    done
    echo "imports of $module: $(echo $imports)"
fi

if [ "$actual" != "$expected" ]; then
    echo "exports of $module differ:"
    printf 'expected:\n%s\nactual:\n%s\n' "$expected" "$actual"
    exit 1
fi
echo "exports of $module: the five names"
