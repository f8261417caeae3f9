# bash completion for airdeck-cli                                   -*- shell-script -*-
#
# Completes the commands, each command's options, the port names of --port (asked from the
# program itself: "airdeck-cli ports", with --demo when the line has it), the TV countries (from
# "airdeck-cli tv --list"), the receiver families of the guard table, file names, and the fixed
# values of a few options and arguments. Works with plain bash; bash-completion loads it on demand
# from /usr/share/bash-completion/completions/airdeck-cli.

_airdeck_cli_commands="analyze events guards info intermod levels locate plan ports qav racks remote rfmon scan scanfile send
    serve set spectrum tv upload watch"
_airdeck_cli_global_options="--port --demo --json --verbose --help --version"

# The guard rules' options of intermod and plan.
_airdeck_cli_guard_options="--family --spacing --guard3 --guard3x --guard5 --fifth"

# The receiver families of the guard table.
_airdeck_cli_families="QAV-5 QAV-7 QAV-8 other"

# The options of one command (without the global ones).
_airdeck_cli_options()
{
    case $1 in
        analyze) echo "--group --no-restore --in-use --no-intermod" ;;
        events) echo "--since --until --address --csv --folder" ;;
        guards) echo "--spacing --guard3 --guard3x --guard5 --reset" ;;
        intermod) echo "$_airdeck_cli_guard_options --conflicts" ;;
        levels) echo "--count --interval" ;;
        plan)
            echo "$_airdeck_cli_guard_options --count --range --scan --sweep --step --save --exclude --tv" \
                "--exclude-tv --in-use --threshold-dbm --squelch --margin"
            ;;
        rfmon) echo "--seconds --out" ;;
        scanfile) echo "--out --format" ;;
        serve) echo "--listen --token-file --control --control-token-file --allow-origin --seconds" ;;
        send) echo "--timeout" ;;
        set) echo "--store" ;;
        spectrum) echo "--step --continuous --seconds --out --save --format --peaks --range --no-restore" ;;
        tv) echo "--list" ;;
        upload) echo "--group --order --dry-run --yes --no-intermod" ;;
        watch) echo "--seconds --interval" ;;
    esac
}

# Whether an option takes a value (the next word).
_airdeck_cli_takes_value()
{
    case $1 in
        --port | --group | --count | --interval | --seconds | --out | --timeout | --step | --format | --peaks | \
            --range | --order | --save | --scan | --sweep | --exclude | --tv | --exclude-tv | --in-use | \
            --threshold-dbm | --squelch | --margin | --family | --spacing | --guard3 | --guard3x | --guard5 | \
            --listen | --token-file | --control-token-file | --allow-origin | --since | --until | --address | \
            --folder)
            return 0
            ;;
    esac
    return 1
}

_airdeck_cli()
{
    local program=${1:-airdeck-cli} cur=${COMP_WORDS[COMP_CWORD]}
    local prev= command= demo= i word
    local -a args=()
    COMPREPLY=()

    # The words before the cursor: the command word, the arguments after it, --demo, and the
    # option whose value is being typed ("--port NAME" or "--port=NAME", which bash splits at "=").
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ $word == "=" ]]; then
            continue
        fi
        if [[ ${COMP_WORDS[i + 1]} == "=" ]] && ((i + 1 < COMP_CWORD)); then
            # "--option=value": the value follows the "=".
            if ((i + 2 < COMP_CWORD)); then
                ((i += 2))
                continue
            fi
            prev=$word
            break
        fi
        case $word in
            --demo) demo=--demo ;;
            -*)
                if _airdeck_cli_takes_value "$word"; then
                    if ((i + 1 == COMP_CWORD)); then
                        prev=$word
                    fi
                    ((i++))
                fi
                ;;
            *)
                if [[ -z $command ]]; then
                    command=$word
                else
                    args+=("$word")
                fi
                ;;
        esac
    done
    if [[ $cur == "=" ]]; then
        cur=
    fi

    # The value of an option.
    case $prev in
        --port)
            local ports
            ports=$("$program" $demo ports 2>/dev/null)
            local IFS=$'\n'
            COMPREPLY=($(compgen -W "$ports" -- "$cur"))
            return 0
            ;;
        --out | --save | --scan)
            local IFS=$'\n'
            COMPREPLY=($(compgen -f -- "$cur"))
            compopt -o filenames 2>/dev/null
            return 0
            ;;
        --folder)
            local IFS=$'\n'
            COMPREPLY=($(compgen -d -- "$cur"))
            compopt -o filenames 2>/dev/null
            return 0
            ;;
        --format)
            if [[ $command == scanfile ]]; then
                COMPREPLY=($(compgen -W "dbm dbuv json" -- "$cur"))
            else
                COMPREPLY=($(compgen -W "dbm dbuv" -- "$cur"))
            fi
            return 0
            ;;
        --family)
            COMPREPLY=($(compgen -W "$_airdeck_cli_families" -- "$cur"))
            return 0
            ;;
        --tv)
            local countries
            countries=$("$program" tv --list 2>/dev/null)
            COMPREPLY=($(compgen -W "$countries" -- "$cur"))
            return 0
            ;;
        --in-use)
            COMPREPLY=($(compgen -W "auto" -- "$cur"))
            return 0
            ;;
        --step)
            COMPREPLY=($(compgen -W "25 50 100 125" -- "$cur"))
            return 0
            ;;
        --order)
            COMPREPLY=($(compgen -W "channel level" -- "$cur"))
            return 0
            ;;
        ?*)
            # A number or a range: nothing to offer.
            return 0
            ;;
    esac

    if [[ $cur == -* ]]; then
        local options=$_airdeck_cli_global_options
        if [[ -n $command ]]; then
            options="$(_airdeck_cli_options "$command") $options"
        fi
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return 0
    fi

    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$_airdeck_cli_commands help" -- "$cur"))
        return 0
    fi

    # The arguments of a command.
    local n=${#args[@]}
    case $command in
        help)
            ((n == 0)) && COMPREPLY=($(compgen -W "$_airdeck_cli_commands" -- "$cur"))
            ;;
        remote)
            ((n == 0)) && COMPREPLY=($(compgen -W "on off" -- "$cur"))
            ;;
        racks)
            if ((n == 0)); then
                COMPREPLY=($(compgen -W "show check" -- "$cur"))
            elif ((n == 1)); then
                local IFS=$'\n'
                COMPREPLY=($(compgen -f -- "$cur"))
                compopt -o filenames 2>/dev/null
            fi
            ;;
        guards)
            ((n == 0)) && COMPREPLY=($(compgen -W "$_airdeck_cli_families" -- "$cur"))
            ;;
        scanfile)
            if ((n == 0)); then
                local IFS=$'\n'
                COMPREPLY=($(compgen -f -- "$cur"))
                compopt -o filenames 2>/dev/null
            fi
            ;;
        tv)
            if ((n == 0)); then
                local countries
                countries=$("$program" tv --list 2>/dev/null)
                COMPREPLY=($(compgen -W "$countries" -- "$cur"))
            fi
            ;;
        set)
            if ((n == 1)); then
                COMPREPLY=($(compgen -W "frequency group-channel squelch eq mute encryption antenna name" -- "$cur"))
            elif ((n == 2)); then
                case ${args[1]} in
                    mute | encryption) COMPREPLY=($(compgen -W "on off" -- "$cur")) ;;
                    antenna) COMPREPLY=($(compgen -W "a b diversity" -- "$cur")) ;;
                esac
            fi
            ;;
    esac
    return 0
}

complete -F _airdeck_cli airdeck-cli
