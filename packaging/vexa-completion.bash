# Bash completion for the Vexa tool suite: every program's options, sigtap's
# protocols (-p), rotation forms (-n) and the values of its other options.
# Words that are not options (addresses, channels, files) complete as files.

shopt -s extglob

_vexa_options() {
    case "$1" in
        sigtap) echo "-a -b -c -f -l -m -n -p -s -t -v" ;;
        pcapsend|pcapfeed) echo "-v -f" ;;
        imgflash) echo "-f -n -v" ;;
        tsinject) echo "-v -l" ;;
        digitwatch) echo "-v -n" ;;
        dchanterm|crosslink|resattr|taskinfo|bootcfg) echo "-v" ;;
        vexa-extcap) echo "--extcap-interfaces --extcap-interface --extcap-dlts --extcap-config
            --capture --fifo --unit --channels --protocol --atm --bandwidth --drop-fisu
            --esnf --skip-l1 --monitor-20db --log-level --log-file --help --version" ;;
        vexasim) echo "--profile --rate --flood --seed --line-speed --line-pace --failsafe
            --alarm-every --log-bytes --refuse-data --data-delay --data-from --fault --scenario
            --restart-time --install-time --daemon --verbose --help --version" ;;
    esac
}

# The values an option takes; "file" for a file name, nothing for a free value.
_vexa_values() {
    case "$1 $2" in
        "sigtap -p"|"vexa-extcap --protocol") echo "mtp2 lapd aal0 aal2 aal5 raw" ;;
        "sigtap -n") echo "packets: duration:" ;;
        "sigtap -f") echo "fisu=no esnf=yes" ;;
        "sigtap -t") echo "utc=yes utc=no" ;;
        "sigtap -b"|"vexa-extcap --bandwidth") echo "64 56 48" ;;
        "vexa-extcap --extcap-interface") echo "vexa" ;;
        "vexasim --profile") echo "vexa2.1 vexa2 vexa3.0 vexa1 orla3.0" ;;
        "vexa-extcap --log-level") echo "message info debug noisy" ;;
        "vexasim --scenario"|"vexa-extcap --fifo"|"vexa-extcap --log-file") echo "file" ;;
        "sigtap -a"|"digitwatch -n"|"vexasim --"@(rate|flood|seed|line-speed|alarm-every|log-bytes|restart-time|install-time)) echo "-" ;;
        "vexasim --"@(data-delay|data-from|fault)) echo "-" ;;
        "vexa-extcap --"@(unit|channels|atm|extcap-capture-filter)) echo "-" ;;
    esac
}

_vexa_complete() {
    local program=${COMP_WORDS[0]##*/}
    local current=${COMP_WORDS[COMP_CWORD]}
    local previous=${COMP_WORDS[COMP_CWORD-1]}
    COMPREPLY=()
    local values
    values=$(_vexa_values "$program" "$previous")
    case "$values" in
        file) COMPREPLY=($(compgen -f -- "$current")); return ;;
        -) return ;;
        ?*)
            COMPREPLY=($(compgen -W "$values" -- "$current"))
            [[ ${COMPREPLY[0]} == *: ]] && compopt -o nospace 2>/dev/null
            return ;;
    esac
    if [[ $current == -* ]]; then
        COMPREPLY=($(compgen -W "$(_vexa_options "$program")" -- "$current"))
    else
        COMPREPLY=($(compgen -f -- "$current"))
    fi
}

complete -F _vexa_complete sigtap pcapsend pcapfeed imgflash dchanterm tsinject crosslink \
    digitwatch resattr taskinfo bootcfg cmdsend alertfeed vexasim vexa-extcap
