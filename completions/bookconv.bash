# bash completion for bookconv                              -*- shell-script -*-
#
# Needs bash alone (compgen, compopt): it works with or without the
# bash-completion package, and without extglob.

# Every option, one row each: its names and, for an option that takes a value,
# what completes the value:
#   words:A,B,...   one of these words
#   numbers         a count: 1 2 4 8 and the number of processors
#   files           a file name
#   dirs            a folder name
#   any             anything: nothing is offered, but the word is the option's
# A long option that takes a value is written NAME=, and offered so.
_bookconv_options=(
    '-r --recursive'
    '   --files-from=          files'
    '   --files0-from=         files'
    '   --exclude=             any'
    '-j --jobs=                numbers'
    '   --check'
    '   --diff'
    '   --color=               words:auto,always,never'
    '-l --list'
    '-z --null'
    '-q --quiet'
    '   --progress=            words:auto,always,never'
    '-v --verbose'
    '   --follow-symlinks'
    '-o --output=              files'
    '   --output-dir=          dirs'
    '   --report=              files'
    '   --resources'
    '   --assets=              dirs'
    '   --message-encoding=    words:auto,sjis,utf-8'
    '-h --help'
    '-V --version'
)

# _bookconv_value_kind OPTION: sets REPLY to what completes OPTION's value
# ("" for an option without one); fails for a word that is no option.
_bookconv_value_kind() {
    local row name
    local -a fields
    for row in "${_bookconv_options[@]}"; do
        read -r -a fields <<<"$row"
        for name in "${fields[@]}"; do
            [[ $name == -* && ${name%=} == "$1" ]] || continue
            REPLY=${fields[${#fields[@]} - 1]}
            [[ $REPLY == -* ]] && REPLY=
            return 0
        done
    done
    return 1
}

# _bookconv_option_names: sets REPLY to every option name, as offered.
_bookconv_option_names() {
    local row name
    local -a fields
    REPLY=
    for row in "${_bookconv_options[@]}"; do
        read -r -a fields <<<"$row"
        for name in "${fields[@]}"; do
            [[ $name == -* ]] && REPLY+="$name "
        done
    done
    REPLY+=--
}

# _bookconv_dequote WORD: sets REPLY to WORD without its backslash escapes
# (readline hands over "a\ b" as typed).
_bookconv_dequote() {
    local rest=$1
    REPLY=
    while [[ $rest == *\\* ]]; do
        REPLY+=${rest%%\\*}
        rest=${rest#*\\}
        REPLY+=${rest:0:1}
        rest=${rest:1}
    done
    REPLY+=$rest
}

# _bookconv_values KIND WORD: the candidates for an option's value.
_bookconv_values() {
    local kind=$1 word=$2
    case $kind in
        words:*)
            local IFS=, # compgen splits its word list at IFS
            compgen -W "${kind#words:}" -- "$word"
            ;;
        numbers)
            compgen -W "$(printf '%s\n' 1 2 4 8 "$(nproc 2>/dev/null || echo 1)" | sort -nu)" -- "$word"
            ;;
        files)
            _bookconv_dequote "$word"
            compgen -f -- "$REPLY"
            ;;
        dirs)
            _bookconv_dequote "$word"
            compgen -d -- "$REPLY"
            ;;
    esac
}

_bookconv() {
    local word=${2-${COMP_WORDS[COMP_CWORD]}} cword=$COMP_CWORD
    local option='' value='' prefix='' i
    COMPREPLY=()

    # After "--" every word is a book.
    local books_only=false
    for ((i = 1; i < cword; i++)); do
        [[ ${COMP_WORDS[i]} == -- ]] && books_only=true && break
    done

    if ! $books_only; then
        # bash splits "--opt=VALUE" at "=" (it is in COMP_WORDBREAKS) into the
        # words "--opt", "=" and "VALUE"; the word completed is then VALUE
        # alone. Without that split the word is "--opt=VALUE" as a whole.
        if [[ ${COMP_WORDS[cword]} == = ]]; then
            option=${COMP_WORDS[cword - 1]} value=
        elif ((cword > 1)) && [[ ${COMP_WORDS[cword - 1]} == = ]]; then
            option=${COMP_WORDS[cword - 2]} value=$word
        elif [[ $word == --*=* ]]; then
            option=${word%%=*} value=${word#*=} prefix=${word%%=*}=
        elif ((cword > 1)); then
            # "--opt VALUE" and "-o VALUE"
            option=${COMP_WORDS[cword - 1]} value=$word
        fi
        if [[ -n $option ]] && _bookconv_value_kind "$option" && [[ -n $REPLY ]]; then
            local kind=$REPLY candidate
            [[ $kind == files || $kind == dirs ]] && compopt -o filenames
            while IFS= read -r candidate; do
                COMPREPLY+=("$prefix$candidate")
            done < <(_bookconv_values "$kind" "$value")
            return 0
        fi
        if [[ $word == -* ]]; then
            _bookconv_option_names
            mapfile -t COMPREPLY < <(compgen -W "$REPLY" -- "$word")
            # "--jobs=" wants its value right after the "=".
            [[ ${#COMPREPLY[@]} == 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace
            return 0
        fi
    fi

    # Books: files whose name ends in .txt (any case), and folders to walk
    # into (or to give with -r).
    local name
    _bookconv_dequote "$word"
    while IFS= read -r name; do
        [[ -d $name || ${name,,} == *.txt ]] && COMPREPLY+=("$name")
    done < <(compgen -f -- "$REPLY")
    compopt -o filenames
    return 0
}
complete -F _bookconv bookconv
