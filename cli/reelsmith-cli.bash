# bash completion for reelsmith-cli: options, the output entries' captions,
# and the items of the chosen entry's lists. Every list comes from the
# program itself, so it never falls behind it.

# A word as the shell will read it: quotes and backslashes taken off.
_reelsmith_cli_dequote()
{
    local word=$1
    case $word in
    \'*) word=${word#\'}; word=${word%\'} ;;
    \"*) word=${word#\"}; word=${word%\"}; word=${word//\\\"/\"} ;;
    *) word=${word//\\/} ;;
    esac
    printf '%s' "$word"
}

# COMPREPLY from the lines on standard input that start with the word being
# completed ($1, as typed), in any case. A word that opened a quote gets the
# lines as they are (the quote holds them together); otherwise they are
# quoted for the shell.
_reelsmith_cli_reply()
{
    local typed=$1 prefix line
    prefix=$(_reelsmith_cli_dequote "$typed")
    prefix=${prefix,,}
    COMPREPLY=()
    while IFS= read -r line; do
        [[ -n $line && ${line,,} == "$prefix"* ]] || continue
        case $typed in
        \'* | \"*) COMPREPLY+=("$line") ;;
        *) COMPREPLY+=("$(printf '%q' "$line")") ;;
        esac
    done
}

# COMPREPLY from the names compgen $1 gives for the word $2, one a line,
# quoted by bash as file names.
_reelsmith_cli_files()
{
    compopt -o filenames 2>/dev/null
    local IFS=$'\n'
    COMPREPLY=($(compgen "$1" -- "$2"))
}

_reelsmith_cli()
{
    local program=${COMP_WORDS[0]} cword=$COMP_CWORD
    local cur=${COMP_WORDS[cword]} prev=
    ((cword > 0)) && prev=${COMP_WORDS[cword - 1]}
    # "--option=value": the "=" is a word of its own.
    if [[ $cur == = ]]; then
        cur=
        ((cword > 1)) && prev=${COMP_WORDS[cword - 2]}
    elif [[ $prev == = ]]; then
        ((cword > 1)) && prev=${COMP_WORDS[cword - 2]}
    fi
    [[ $program == reelsmith-cli || -x $program ]] || program=reelsmith-cli

    # The entry chosen so far.
    local entry= i word
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
        -f | --format)
            ((i + 1 < COMP_CWORD)) || continue
            [[ ${COMP_WORDS[i + 1]} == = ]] && ((i++))
            ((i + 1 < COMP_CWORD)) && entry=$(_reelsmith_cli_dequote "${COMP_WORDS[i + 1]}")
            ;;
        -f?*) entry=$(_reelsmith_cli_dequote "${word#-f}") ;;
        esac
    done

    local help
    help=$("$program" --help 2>/dev/null)
    case $prev in
    -f | --format | --show)
        _reelsmith_cli_reply "$cur" < <("$program" --list 2>/dev/null)
        return
        ;;
    -o | --output-dir)
        _reelsmith_cli_files -d "$cur"
        return
        ;;
    --log)
        _reelsmith_cli_files -f "$cur"
        return
        ;;
    --list-items)
        # The choice options: those the usage shows with an item "T".
        _reelsmith_cli_reply "$cur" < <(grep -oE -- '--[a-z-]+ T\b' <<<"$help" | sed -e 's/^--//' -e 's/ T$//')
        return
        ;;
    -j | --jobs | --volume)
        return
        ;;
    --*)
        # A choice option: the entry's items for it, when it is one.
        local items
        if [[ -n $entry && $cur != -* ]] && items=$("$program" -f "$entry" --list-items "${prev#--}" 2>/dev/null); then
            _reelsmith_cli_reply "$cur" <<<"$items"
            return
        fi
        ;;
    esac

    if [[ $cur == -* ]]; then
        _reelsmith_cli_reply "$cur" < <(grep -oE -- '(^|[ ,])--?[a-z][a-z-]*' <<<"$help" | tr -d ' ,' | sort -u)
        return
    fi
    _reelsmith_cli_files -f "$cur"
}

complete -F _reelsmith_cli reelsmith-cli
