# Sourced by the shell scripts: the targets of scripts/targets.txt.
#   targets                     every target's name, in the table's order
#   target_field TARGET COLUMN  one of its columns ("-" for none)
#   target_of_preset PRESET     the target that PRESET builds (nothing if none)
targets_table=$(dirname "${BASH_SOURCE[0]}")/targets.txt
targets() {
    awk '!/^#/ && NF && $1 != "target" {print $1}' "$targets_table"
}
target_field() {  # TARGET COLUMN
    awk -v t="$1" -v c="$2" '
        /^#/ || !NF {next}
        $1 == "target" {for (i = 1; i <= NF; i++) col[$i] = i; next}
        $1 == t {if (!(c in col)) exit 2; print $col[c]; found = 1}
        END {if (!found) exit 1}' "$targets_table"
}
target_of_preset() {  # PRESET
    awk -v p="$1" '!/^#/ && NF && $1 != "target" && $2 == p {print $1}' "$targets_table"
}
