#!/bin/sh
# Usage: check_linkage.sh MODULE READELF [PATTERN...]
# A Linux module that loads on older systems: it depends on libc.so.6 and
# libdl.so.2 and nothing else (libraries matching a shell PATTERN aside: a
# sanitized build's runtimes), and needs no symbol version newer than
# GLIBC_2.28, nor any version but glibc's. READELF is the target's own.
set -euf
module=$1 readelf=$2
shift 2
failed=0

needed=$("$readelf" -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
allowed() {  # LIB PATTERN...
    lib=$1
    shift
    case "$lib" in libc.so.6 | libdl.so.2) return 0 ;; esac
    for pattern in "$@"; do
        # shellcheck disable=SC2254
        case "$lib" in $pattern) return 0 ;; esac
    done
    return 1
}
for lib in $needed; do
    allowed "$lib" "$@" || { echo "$module depends on $lib"; failed=1; }
done
printf '%s\n' $needed | grep -qx libdl.so.2 || { echo "$module does not depend on libdl.so.2"; failed=1; }

# The version needs, one "File:" line per library and one "Name:" line per
# version, e.g. "  0x0010:   Name: GLIBC_2.2.5  Flags: none  Version: 2".
versions=$("$readelf" -V "$module" | sed -n '/^Version needs section/,/^Version .* section/p' |
    sed -n 's/^.* Name: \([^ ]*\) .*$/\1/p' | sort -u)
for version in $versions; do
    if ! printf '%s\n' "$version" | grep -Eq '^GLIBC_[0-9]+(\.[0-9]+)+$'; then
        echo "$module needs the version $version, which is not glibc's"
        failed=1
        continue
    fi
    # Newer than 2.28: a major above 2, or 2 with a minor above 28.
    if printf '%s\n' "${version#GLIBC_}" | awk -F. '{ exit !($1 > 2 || ($1 == 2 && $2 > 28)) }'; then
        echo "$module needs $version, newer than GLIBC_2.28"
        failed=1
    fi
done

if [ $failed -eq 0 ]; then
    echo "$module depends on: $(echo $needed); glibc versions: $(echo $versions)"
fi
exit $failed
