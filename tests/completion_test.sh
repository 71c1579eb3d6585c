#!/usr/bin/env bash
# The bash completion (completions/bookconv.bash), driven as bash drives it:
# COMP_WORDS split the way bash splits a command line ("--opt=VALUE" is the
# three words "--opt", "=", "VALUE"), COMP_CWORD, and the arguments
# command, word, previous word. Each case's candidates are compared with the
# expected ones, in a folder of sample books. The table runs in a bash without
# the bash-completion package's functions and without extglob, and again with
# that package loaded where it is installed. The options offered are checked
# against the program's own --help.
#   completion_test.sh COMPLETION_SCRIPT BOOKCONV
set -u # the test's own code; the completion runs as in an interactive shell, without it
completion=$(realpath "$1")
program=$(realpath "$2")

if [[ ${3-} != --inner ]]; then
    status=0
    for mode in plain with-bash-completion; do
        if [[ $mode == with-bash-completion && ! -f /usr/share/bash-completion/bash_completion ]]; then
            echo "the bash-completion package is not installed: the table ran without it only"
            continue
        fi
        # A clean bash: no start-up files, no BASH_ENV, no extglob.
        env -i PATH="$PATH" bash --norc --noprofile "$0" "$completion" "$program" --inner "$mode" || status=1
    done
    exit "$status"
fi
mode=$4

failures=0 cases=0
failed() {
    echo "FAILED ($mode): $*"
    failures=$((failures + 1))
}

if [[ $mode == plain ]]; then
    declare -F _get_comp_words_by_ref >/dev/null && failed "bash-completion's functions are loaded"
    shopt -q extglob && failed "extglob is on"
else
    source /usr/share/bash-completion/bash_completion
    declare -F _get_comp_words_by_ref >/dev/null || failed "bash-completion's functions did not load"
fi
# shellcheck disable=SC1090
source "$completion"

# compopt works only inside a completion that bash started: record its options.
compopt() { compopt_args+=" $*"; }

# complete_words WORD...: completes the last WORD of the command line WORD...
# and sets got to the candidates, sorted and joined with "|".
complete_words() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    local word=${COMP_WORDS[COMP_CWORD]} previous=${COMP_WORDS[COMP_CWORD - 1]}
    [[ $word == = ]] && word= # right after "=", bash hands over an empty word
    compopt_args=
    COMPREPLY=()
    set +u
    _bookconv bookconv "$word" "$previous"
    set -u
    got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd '|')
}

# check EXPECTED WORD...: the candidates for WORD..., compared with EXPECTED.
check() {
    local expected=$1
    shift
    cases=$((cases + 1))
    complete_words "$@"
    [[ $got == "$expected" ]] || failed "[$*]: expected '$expected', got '$got'"
}

sandbox=$(mktemp -d)
trap 'rm -rf "$sandbox"' EXIT
cd "$sandbox" || exit 2
mkdir scenes
touch 'a book.txt' B.TXT Chapter.Txt notes.md -- -odd.txt scenes/one.txt scenes/cover.qim
books='-odd.txt|B.TXT|Chapter.Txt|a book.txt|scenes'
every_file='-odd.txt|B.TXT|Chapter.Txt|a book.txt|notes.md|scenes'
numbers=$(printf '%s\n' 1 2 4 8 "$(nproc)" | LC_ALL=C sort -u | paste -sd '|')

# Books: .txt files in any case and folders, nothing else.
check "$books" bookconv ''
check 'scenes/one.txt' bookconv scenes/
check 'a book.txt' bookconv 'a\ b'
check "$books" bookconv --check ''
check "$books" bookconv --message-encoding utf-8 ''
check "$books" bookconv --output = x ''
check '-odd.txt' bookconv -- -
# Values after "--opt=", "--opt VALUE" and a short option.
check 'auto|sjis|utf-8' bookconv --message-encoding =
check 'utf-8' bookconv --message-encoding = u
check 'utf-8' bookconv --message-encoding u
check 'auto|sjis|utf-8' bookconv x.txt --message-encoding ''
check "$numbers" bookconv -j ''
check "$numbers" bookconv --jobs =
check "$numbers" bookconv --jobs ''
check "$every_file" bookconv -o ''
check 'notes.md' bookconv --output = n
check 'notes.md' bookconv --report n
check 'scenes' bookconv --output-dir =
check 'scenes' bookconv --output-dir ''
check 'scenes' bookconv --assets =
# When "=" is not a word break, the word is "--opt=VALUE" as a whole.
check '--message-encoding=utf-8' bookconv --message-encoding=u
check '--output-dir=scenes' bookconv --output-dir=s
# Options.
check '--output-dir=|--output=' bookconv --out
check '--message-encoding=' bookconv --mess
[[ $compopt_args == *nospace* ]] || failed "--mess: no nospace for --message-encoding="
check '--recursive' bookconv --rec
[[ $compopt_args != *nospace* ]] || failed "--rec: nospace for --recursive"

# The options offered are the program's: every name its --help shows (a long
# option that takes a value with its "="), and "--". The word after an option
# with a value is never taken for a book, and an option that lists its values
# (=A|B|C) completes to those.
help=$("$program" --help | tr -d '\r')
[[ -n $help ]] || failed "$program --help printed nothing"
expected_names=(--) valued=() listed=()
option_line='^(  -([A-Za-z]), |      )--([a-z0-9-]+)(=([^ ]+))?'
while IFS= read -r line; do
    [[ $line =~ $option_line ]] || continue
    short=${BASH_REMATCH[2]} long=${BASH_REMATCH[3]} argument=${BASH_REMATCH[5]}
    [[ -n $short ]] && expected_names+=("-$short")
    if [[ -n ${BASH_REMATCH[4]} ]]; then
        expected_names+=("--$long=")
        valued+=("--$long")
        [[ -n $short ]] && valued+=("-$short")
        [[ $argument == *\|* ]] && listed+=("--$long ${argument//|/ }")
    else
        expected_names+=("--$long")
    fi
done <<<"$help"
((${#valued[@]})) || failed "found no option with a value in --help"
# "bookconv -" offers every option.
check "$(printf '%s\n' "${expected_names[@]}" | LC_ALL=C sort -u | paste -sd '|')" bookconv -
# The word after an option with a value is that value, never a book.
for option in "${valued[@]}"; do
    cases=$((cases + 1))
    complete_words bookconv "$option" ''
    [[ $got != "$books" ]] || failed "[bookconv $option ]: books offered for the option's value"
done
for entry in "${listed[@]}"; do
    read -r option values <<<"$entry"
    read -r -a values <<<"$values"
    check "$(printf '%s\n' "${values[@]}" | LC_ALL=C sort | paste -sd '|')" bookconv "$option" =
done

if ((failures)); then
    echo "completion ($mode): $failures of $cases cases failed"
    exit 1
fi
echo "completion ($mode): all $cases cases passed"
