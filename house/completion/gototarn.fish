# fish completion for gototarn: command words, each command's mode words, the tile
# sub-commands, and program files (*.tn) for parse, run, check and compile.
# Installed as share/fish/vendor_completions.d/gototarn.fish.
#
# Files are offered where the command will read them: the program commands read their file
# from the current folder, but `tile pack` and `tile unpack` take relative paths under the
# project folder the program was built for, which the install writes in below. A copy read
# straight from the checkout has no project folder and offers the current folder's.

complete -c gototarn -f

set -l gototarn_commands version parse run check compile doctor gates prove flow learn tile feed discern brain context compress tick grow say watch next chore curious ask answer

function __gototarn_args_are -d 'true when the command line has exactly this many words after gototarn'
    set -l words (commandline -opc)
    test (count $words) -eq (math $argv[1] + 1)
end

function __gototarn_tn_files -d 'program files and folders under the current token'
    set -l token (commandline -ct)
    for path in $token*
        if test -d $path
            echo $path/
        else if string match -q -- '*.tn' $path
            echo $path
        end
    end
end

function __gototarn_project_files -d 'files under the project folder, where tile pack and unpack resolve them'
    set -l root '@TARN_PROJECT_ROOT@'
    set -l token (commandline -ct)
    # An absolute path, one under ~, or the project folder as the current one: as it stands.
    if string match -q -r '^[/~]' -- $token; or not test -d $root; or test $root -ef .
        __fish_complete_path $token
        return
    end
    for path in $root/$token*
        set -l name (string replace -- $root/ '' $path)
        if test -d $path
            echo $name/
        else
            echo $name
        end
    end
end

complete -c gototarn -n "not __fish_seen_subcommand_from $gototarn_commands" -a version -d 'print the version'
complete -c gototarn -n "not __fish_seen_subcommand_from $gototarn_commands" -a parse -d 'parse and print a program'
complete -c gototarn -n "not __fish_seen_subcommand_from $gototarn_commands" -a run -d 'run a program'
complete -c gototarn -n "not __fish_seen_subcommand_from $gototarn_commands" -a check -d 'run a program, by default the door'
complete -c gototarn -n "not __fish_seen_subcommand_from $gototarn_commands" -a compile -d 'build natively and run'
complete -c gototarn -n "not __fish_seen_subcommand_from $gototarn_commands" -a 'doctor gates prove flow learn' -d 'self-check'
complete -c gototarn -n "not __fish_seen_subcommand_from $gototarn_commands" -a tile -d 'tile doctor, pack, unpack, cache'
complete -c gototarn -n "not __fish_seen_subcommand_from $gototarn_commands" -a 'feed discern brain context compress tick grow say watch next chore curious ask answer' -d phase
complete -c gototarn -n "not __fish_seen_subcommand_from $gototarn_commands" -s V -l version -d 'print the version'

complete -c gototarn -n '__fish_seen_subcommand_from parse run check compile; and __gototarn_args_are 1' -a '(__gototarn_tn_files)'

complete -c gototarn -n '__fish_seen_subcommand_from tile; and __gototarn_args_are 1' -a 'doctor pack unpack cache'
complete -c gototarn -n '__fish_seen_subcommand_from tile; and __fish_seen_subcommand_from cache; and __gototarn_args_are 2' -a 'stats status clear'
complete -c gototarn -n '__fish_seen_subcommand_from tile; and __fish_seen_subcommand_from pack unpack' -a '(__gototarn_project_files)'

complete -c gototarn -n '__fish_seen_subcommand_from feed discern; and __gototarn_args_are 1' -a 'pulse now'
complete -c gototarn -n '__fish_seen_subcommand_from brain; and __gototarn_args_are 1' -a 'pulse now last'
complete -c gototarn -n '__fish_seen_subcommand_from context; and __gototarn_args_are 1' -a 'pulse now huge'
complete -c gototarn -n '__fish_seen_subcommand_from compress; and __gototarn_args_are 1' -a 'pulse now email'
complete -c gototarn -n '__fish_seen_subcommand_from tick grow; and __gototarn_args_are 1' -a 'pulse now once'
complete -c gototarn -n '__fish_seen_subcommand_from watch; and __gototarn_args_are 1' -a 'doors house'
complete -c gototarn -n '__fish_seen_subcommand_from next chore; and __gototarn_args_are 1' -a list
