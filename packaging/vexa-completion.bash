# SPDX-License-Identifier: BSD-2-Clause
# Bash completion for the Vexa tool suite, over bash-completion's helpers: every
# program's options, sigtap's protocols (-p), rotation forms (-n) and the values of its
# other options; the unit's address from the known hosts; after it, each program's own
# arguments: spans (1A to 4D) and timeslots (1 to 31) where it takes them, dchanterm's
# end, resattr's resources; file names where a program takes a file, quoted and with
# directories, as bash-completion completes them.
#
# Installed once, under the name of one program, with a link per other program: bash-
# completion loads a command's completion from the file named after the command.

_vexa_options() {
    case "$1" in
        sigtap) echo "-a -b -c -f -l -m -n -p -s -t -v" ;;
        pcapsend|pcapfeed) echo "-v -f -t -x -r -L -i" ;;
        imgflash) echo "-f -n -v" ;;
        tsinject) echo "-v -l" ;;
        tsrecord) echo "-v -l -d" ;;
        digitwatch) echo "-v -n" ;;
        dchanterm|crosslink|resattr|taskinfo|bootcfg) echo "-v" ;;
        vexa-extcap) echo "--extcap-interfaces --extcap-interface --extcap-dlts --extcap-config
            --capture --fifo --unit --channels --protocol --atm --bandwidth --drop-fisu
            --esnf --skip-l1 --monitor-20db --log-level --log-file --help --version
            --extcap-capture-filter --extcap-reload-option --span --timeslots" ;;
        vexasim) echo "--profile --rate --flood --seed --line-speed --line-pace --failsafe
            --alarm-every --log-bytes --refuse-data --data-delay --data-from --fault --scenario
            --restart-time --install-time --daemon --log-file --verbose --help --version" ;;
    esac
}

# The values an option takes: words to offer, "file" for a file name, "host" for an
# address, "-" for a free value; nothing when the option takes no value.
_vexa_values() {
    case "$1 $2" in
        "sigtap -p"|"vexa-extcap --protocol") echo "mtp2 lapd aal0 aal2 aal5 raw" ;;
        "sigtap -n") echo "packets: duration:" ;;
        "sigtap -f") echo "fisu=no esnf=yes" ;;
        "sigtap -t") echo "utc=yes utc=no" ;;
        "sigtap -b"|"vexa-extcap --bandwidth") echo "64 56 48" ;;
        "vexa-extcap --extcap-interface") echo "vexa" ;;
        "vexa-extcap --log-level") echo "error critical warning message info debug noisy" ;;
        "vexasim --profile") echo "vexa2.1 vexa2 vexa3.0 vexa1 orla3.0" ;;
        "vexasim --scenario"|"vexasim --log-file"|"vexa-extcap --fifo"|"vexa-extcap --log-file")
            echo "file" ;;
        "vexasim --data-from"|"vexa-extcap --unit") echo "host" ;;
        "sigtap -a"|"digitwatch -n"|"tsrecord -d") echo "-" ;;
        "pcapsend -x"|"pcapsend -r"|"pcapsend -L"|"pcapsend -i") echo "-" ;;
        "pcapfeed -x"|"pcapfeed -r"|"pcapfeed -L"|"pcapfeed -i") echo "-" ;;
        "vexasim --rate"|"vexasim --flood"|"vexasim --seed"|"vexasim --line-speed") echo "-" ;;
        "vexasim --alarm-every"|"vexasim --log-bytes"|"vexasim --restart-time") echo "-" ;;
        "vexasim --install-time"|"vexasim --data-delay"|"vexasim --fault") echo "-" ;;
        "vexa-extcap --channels"|"vexa-extcap --atm"|"vexa-extcap --extcap-capture-filter") echo "-" ;;
    esac
}

# What a program takes as its argument N after the options (1 is the unit's address):
# "span", "timeslot", "file", "resource", "channels" (sigtap's spans and timeslots, then
# its file), other words to offer, or "none".
_vexa_argument() {
    local program=$1 n=$2
    case "$program $n" in
        "pcapsend 2"|"pcapfeed 2"|"tsinject 4"|"tsrecord 4"|"imgflash 2"|"bootcfg 2") echo file ;;
        "pcapsend 3"|"pcapfeed 3"|"tsinject 2"|"tsrecord 2"|"digitwatch 2"|"dchanterm 2") echo span ;;
        "pcapsend 4"|"pcapfeed 4"|"tsinject 3"|"tsrecord 3"|"digitwatch 3"|"dchanterm 3") echo timeslot ;;
        "dchanterm 4") echo "user network" ;;
        "resattr 2") echo resource ;;
        sigtap\ *) echo channels ;;
        # groups of four: source span and timeslot, destination span and timeslot
        crosslink\ *) ((n % 2 == 0)) && echo span || echo timeslot ;;
        pcapsend\ *|pcapfeed\ *|tsinject\ *|tsrecord\ *|digitwatch\ *|dchanterm\ *) echo none ;;
        resattr\ *|taskinfo\ *|imgflash\ *|bootcfg\ *) echo none ;;
        *) echo file ;;
    esac
}

# The unit's spans (cards 1 to 4, ports A to D), an E1's timeslots (0 carries the
# framing) and the resources a unit has, as resattr names them.
_vexa_spans() { echo {1..4}{A..D}; }
_vexa_timeslots() { echo {1..31}; }
_vexa_resources() {
    echo inventory schedule board eth1 os cpu system_image failsafe_image system_log \
        system_log_recent start_script application_log application_log_recent \
        standby_application_log standby_system_log pcm{1..4}{A..D}
}

# Words such as "fisu=no" are completed whole (_init_completion -n =:); readline still
# replaces only what follows the last = or :, so that part is all a reply may hold.
_vexa_ltrim_equals() {
    if [[ $1 == *=* && $COMP_WORDBREAKS == *=* ]]; then
        local prefix=${1%"${1##*=}"} i
        for i in "${!COMPREPLY[@]}"; do
            COMPREPLY[i]=${COMPREPLY[i]#"$prefix"}
        done
    fi
}

_vexa_complete() {
    local cur prev words cword
    _init_completion -n =: || return

    local program=${words[0]##*/}
    local values
    values=$(_vexa_values "$program" "$prev")
    case $values in
        file) _filedir; return ;;
        host) _known_hosts_real -- "$cur"; return ;;
        -) return ;;
        ?*)
            COMPREPLY=($(compgen -W "$values" -- "$cur"))
            [[ ${COMPREPLY[0]-} == *[:=] ]] && compopt -o nospace
            __ltrim_colon_completions "$cur"
            _vexa_ltrim_equals "$cur"
            return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_vexa_options "$program")" -- "$cur"))
        return
    fi

    # The first word that is neither an option nor an option's value is the unit's
    # address (vexasim's own listening address); the extcap takes its address as --unit.
    local i arguments=0
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} == -* ]]; then
            [[ -n $(_vexa_values "$program" "${words[i]}") ]] && ((++i))
        else
            ((++arguments))
        fi
    done
    if [[ $program == vexa-extcap ]]; then
        _filedir
        return
    fi
    if ((arguments == 0)); then
        _known_hosts_real -- "$cur"
        return
    fi
    local taken words_offered
    taken=$(_vexa_argument "$program" $((arguments + 1)))
    case $taken in
        file) _filedir; return ;;
        none) return ;;
        span) words_offered=$(_vexa_spans) ;;
        timeslot) words_offered=$(_vexa_timeslots) ;;
        resource) words_offered=$(_vexa_resources) ;;
        channels)
            # spans first; after a span more spans or its timeslots; after a
            # timeslot also the next group's spans, or the file that ends the list
            if ((arguments == 1)); then
                words_offered=$(_vexa_spans)
            else
                words_offered="$(_vexa_spans) $(_vexa_timeslots)"
                if [[ $prev =~ ^[0-9][0-9,-]*$ ]]; then
                    COMPREPLY=($(compgen -W "$words_offered" -- "$cur"))
                    _filedir
                    return
                fi
            fi ;;
        *) words_offered=$taken ;;
    esac
    COMPREPLY=($(compgen -W "$words_offered" -- "$cur"))
}

complete -F _vexa_complete sigtap pcapsend pcapfeed imgflash dchanterm tsinject tsrecord crosslink \
    digitwatch resattr taskinfo bootcfg cmdsend alertfeed vexasim vexa-extcap
