# bash completion for gototarn: command words, each command's mode words, the tile
# sub-commands, and program files (*.tn) for parse, run, check and compile.
# Installed as share/bash-completion/completions/gototarn, where bash-completion loads it
# on first use; it needs nothing from bash-completion itself, so `source` works too.
#
# Files are offered where the command will read them: the program commands read their file
# from the current folder, but `tile pack` and `tile unpack` take relative paths under the
# project folder the program was built for, which the install writes in below. A copy
# sourced straight from the checkout has no project folder and offers the current folder's.
_gototarn_project='@TARN_PROJECT_ROOT@'

# Files matching a glob pattern, plus folders to walk into.
_gototarn_files() {
    local cur=$1 pattern=$2 line
    # Names may hold blanks: read them one a line. A folder that matches the pattern comes
    # from both lists: once is enough.
    while IFS= read -r line; do
        COMPREPLY+=("$line")
    done < <({
        compgen -f -X "!$pattern" -- "$cur"
        compgen -d -- "$cur"
    } | LC_ALL=C sort -u)
    # Let readline quote the names and add a slash to folders.
    compopt -o filenames 2>/dev/null
}

# The same for a path that the command resolves under the project folder.
_gototarn_project_files() {
    local cur=$1 pattern=$2 root=$_gototarn_project line
    # An absolute path, one under ~, or the project folder as the current one: as it stands.
    if [[ $cur == [/~]* || ! -d $root || $root -ef . ]]; then
        _gototarn_files "$cur" "$pattern"
        return
    fi
    local found=()
    while IFS= read -r line; do
        line=${line#"$root"/}
        [[ -d $root/$line ]] && line+=/
        found+=("$line")
    done < <({
        compgen -f -X "!$pattern" -- "$root/$cur"
        compgen -d -- "$root/$cur"
    } | LC_ALL=C sort -u)
    # readline marks folders relative to the current folder: it is told to add nothing after
    # one of ours, so that the next Tab goes on into it.
    ((${#found[@]} == 1)) && [[ ${found[0]} == */ ]] && compopt -o nospace 2>/dev/null
    COMPREPLY+=("${found[@]}")
    compopt -o filenames 2>/dev/null
}

_gototarn() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local cword=$COMP_CWORD
    COMPREPLY=()

    local commands="version parse run check compile doctor gates prove flow learn tile
        feed discern brain context compress tick grow say watch next chore curious ask answer"
    if ((cword == 1)); then
        # -V and --version are offered only once a dash is typed.
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "-V --version" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        fi
        return 0
    fi

    local command=${COMP_WORDS[1]} words=""
    case $command in
        parse | run | check | compile)
            ((cword == 2)) && _gototarn_files "$cur" '*.tn'
            return 0
            ;;
        tile)
            if ((cword == 2)); then
                words="doctor pack unpack cache"
            else
                case ${COMP_WORDS[2]} in
                    cache) ((cword == 3)) && words="stats status clear" ;;
                    pack)
                        # pack <in> <out.tiles>: any file in, a .tiles file out.
                        ((cword == 3)) && _gototarn_project_files "$cur" '*'
                        ((cword == 4)) && _gototarn_project_files "$cur" '*.tiles'
                        return 0
                        ;;
                    unpack)
                        ((cword == 3)) && _gototarn_project_files "$cur" '*.tiles'
                        ((cword == 4)) && _gototarn_project_files "$cur" '*'
                        return 0
                        ;;
                esac
            fi
            ;;
        feed | discern) ((cword == 2)) && words="pulse now" ;;
        brain) ((cword == 2)) && words="pulse now last" ;;
        context) ((cword == 2)) && words="pulse now huge" ;;
        compress) ((cword == 2)) && words="pulse now email" ;;
        tick | grow) ((cword == 2)) && words="pulse now once" ;;
        watch) ((cword == 2)) && words="doors house" ;;
        next | chore) ((cword == 2)) && words="list" ;;
    esac
    if [[ -n $words ]]; then
        COMPREPLY=($(compgen -W "$words" -- "$cur"))
    fi
    return 0
}

complete -F _gototarn gototarn
