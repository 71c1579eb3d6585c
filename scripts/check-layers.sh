#!/usr/bin/env bash
# Checks that every include of the project points down its layers, never back
# up: a file may include what stands in its own room or in a room below it in
# the list here. The static libraries enforce this for what is linked; this
# also catches what is only included (a header's inline code, a type).
#   scripts/check-layers.sh [ROOT]
# Prints each include that runs back up and ends with status 1 when there is one.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

# From the top down. A room is a folder (its files, and those of its
# sub-folders that are not rooms of their own); rooms on one line are beside
# each other, so that neither may include the other.
layers=(
    "tests bench fuzz"
    "testing"
    "src/cli/main.cpp"
    "src/cli/run"
    "src/cli/report"
    "src/cli/listeners"
    "src/cli/books src/cli/assets"
    "src/cli/system"
    "src/cli/options src/cli/encoding"
    "src/diff"
    "src/driver"
    "src/driver/system"
    "src/scan"
    "src/tags"
    "src/rewrite"
    "src/common"
)

# The room of a path, and its layer's number, as "ROOM NUMBER"; nothing when
# the path is in no room.
room_of() {
    local path=$1 best="" best_layer="" layer room
    for layer in "${!layers[@]}"; do
        for room in ${layers[$layer]}; do
            if [[ $path == "$room" || $path == "$room"/* ]] && ((${#room} > ${#best})); then
                best=$room
                best_layer=$layer
            fi
        done
    done
    [[ -n $best ]] && echo "$best $best_layer"
}

# Where an include names a file: beside the including file first (a test's
# own support), then from the top of the tree, then from src/.
resolve() {
    local from=$1 name=$2
    for candidate in "$(dirname "$from")/$name" "$name" "src/$name"; do
        if [[ -f $candidate ]]; then
            realpath --relative-to=. "$candidate"
            return
        fi
    done
}

problems=0
while IFS= read -r file; do
    read -r from_room from_layer <<<"$(room_of "$file")" || continue
    while IFS= read -r name; do
        target=$(resolve "$file" "$name")
        [[ -n $target ]] || continue
        read -r to_room to_layer <<<"$(room_of "$target")" || continue
        if ((to_layer < from_layer)) || { ((to_layer == from_layer)) && [[ $to_room != "$from_room" ]]; }; then
            echo "$file includes $name: $from_room may not include $to_room, which is not below it" >&2
            problems=1
        fi
    done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done < <(git ls-files -co --exclude-standard -- '*.cpp' '*.hpp' 2>/dev/null || find src testing tests bench fuzz -name '*.[ch]pp')

if ((problems)); then exit 1; fi
echo "every include points down its layers"
