#!/bin/sh
# Usage: check_exports.sh elf MODULE NM
#        check_exports.sh pe MODULE OBJDUMP
# The module exports exactly the five names, undecorated. A Windows DLL (pe)
# also imports from system DLLs only. NM and OBJDUMP are the target's own
# binutils.
set -eu
format=$1
module=$2
tool=$3
expected="Veilmix
Veilmix_exit
Veilmix_init
Veilmix_version
miSetModuleHandle"

case "$format" in
elf)
    actual=$("$tool" -D --defined-only "$module" | awk '{print $3}' | sort)
    ;;
pe)
    table=$("$tool" -p "$module")
    # Lines of the name pointer table look like "	[   0] Veilmix".
    actual=$(printf '%s\n' "$table" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
        sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort)
    imports=$(printf '%s\n' "$table" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
    # Every DLL imports from kernel32 at least; nothing read means the table
    # was not understood.
    [ -n "$imports" ] || { echo "no imports read from $module"; exit 1; }
    for dll in $imports; do
        case "$dll" in
            kernel32.dll | msvcrt.dll | ntdll.dll | user32.dll | advapi32.dll | api-ms-win-*) ;;
            *) echo "$module imports $dll, which is not a system DLL"; exit 1 ;;
        esac
    done
    echo "imports of $module: $(echo $imports)"
    ;;
*)
    echo "check_exports.sh: unknown format $format" >&2
    exit 2
    ;;
esac

if [ "$actual" != "$expected" ]; then
    echo "exports of $module differ:"
    printf 'expected:\n%s\nactual:\n%s\n' "$expected" "$actual"
    exit 1
fi
echo "exports of $module: the five names"
