# bash completion for bookconv
_bookconv() {
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        -j | --jobs)
            COMPREPLY=($(compgen -W "1 2 4 8 $(nproc 2>/dev/null)" -- "$cur"))
            return
            ;;
        -o | --output | --report)
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
        --output-dir)
            COMPREPLY=($(compgen -d -- "$cur"))
            return
            ;;
    esac
    case $cur in
        --message-encoding=*)
            COMPREPLY=($(compgen -W "auto sjis utf-8" -- "${cur#*=}"))
            return
            ;;
        -*)
            COMPREPLY=($(compgen -W "-r --recursive -j --jobs= --check -l --list -z --null
                -q --quiet -v --verbose --follow-symlinks -o --output= --output-dir=
                --report= --resources --message-encoding= -h --help -V --version --" -- "$cur"))
            [[ ${COMPREPLY[0]} == *= ]] && compopt -o nospace
            return
            ;;
    esac
    # Books, and folders to walk into.
    COMPREPLY=($(compgen -f -X '!*.@(txt|TXT|Txt)' -- "$cur") $(compgen -d -- "$cur"))
    compopt -o filenames
}
complete -F _bookconv bookconv
