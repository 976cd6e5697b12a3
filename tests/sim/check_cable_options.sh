#!/usr/bin/env bash
# The manual page and the bash completion of morvane-cable name exactly the
# options the program knows. The program says which those are: its --help
# names every option, and each command, asked about an option, takes it
# (with a value or without) or refuses it as unknown.
#   check_cable_options.sh MORVANE_CABLE MAN_PAGE COMPLETION
set -euo pipefail
export LC_ALL=C  # one sort order for sort and comm
tool=$1 page=$2 completion=$3
commands="create show set remove"
status=0
fail() { echo "cable options: $*" >&2; status=1; }

# The long options a text names, one a line, sorted.
options() { grep -o -- '--[a-z][a-z-]*' | sort -u || true; }
lines() { tr ' ' '\n' | sed '/^$/d' | sort -u; }
# Fails for what one sorted list has and the other lacks: what is compared,
# the name of each list, the lists.
same() {
  local missing extra
  missing=$(comm -23 <(echo "$4") <(echo "$5") | tr '\n' ' ')
  extra=$(comm -13 <(echo "$4") <(echo "$5") | tr '\n' ' ')
  [ -z "$missing" ] || fail "$1: $3 lacks what $2 names: $missing"
  [ -z "$extra" ] || fail "$1: $3 names what $2 lacks: $extra"
}
# Fails for the options a text names that --help does not.
only_named() {  # what, text
  local extra
  extra=$(comm -13 <(echo "$named") <(options <<<"$2") | tr '\n' ' ')
  [ -z "$extra" ] || fail "$1 names what --help lacks: $extra"
}

named=$("$tool" --help | options)
[ -n "$named" ] || { echo "cable options: --help names no option" >&2; exit 1; }

# What a command makes of an option: "unknown", "value" (it needs one) or
# "flag". Asked under a namespace that is refused, so that an option taken
# ends in that usage error and nothing is done.
takes() {  # command option
  local out rc=0
  out=$(MORVANE_CABLE_NAMESPACE='' "$tool" "$1" "$2" 2>&1) || rc=$?
  case $rc:$out in
    2:*"unknown option \"$2\" for $1"*) echo unknown ;;
    2:*"$2 needs a value"*) echo value ;;
    2:*'MORVANE_CABLE_NAMESPACE=""'*) echo flag ;;
    *) echo "strange: exit status $rc: $out" ;;
  esac
}

# Each line of words is completed as bash would, with a stand-in for
# bash-completion's helpers; "@" at the end is the empty word being
# completed. One line of answers for each.
complete_lines() {
  bash -c '
    _init_completion() {
      words=("${COMP_WORDS[@]}") cword=$COMP_CWORD
      cur=${words[cword]} prev=${words[cword - 1]}
    }
    _filedir() { COMPREPLY=("<files>"); }
    source "$1"
    fn=$(complete -p morvane-cable | sed "s/.*-F \([^ ]*\) .*/\1/")
    while read -r -a COMP_WORDS; do
      [ "${COMP_WORDS[-1]}" = @ ] && COMP_WORDS[-1]=""
      COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
      COMPREPLY=()
      "$fn"
      echo "${COMPREPLY[*]}"
    done' _ "$completion"
}

# Options answered on their own, before any command (--help, --version).
alone=$(for o in $named; do MORVANE_CABLE_NAMESPACE='' "$tool" "$o" >/dev/null 2>&1 && echo "$o"; done | sort -u)
declare -A known value
for c in $commands; do
  for o in $named; do
    grep -qx -- "$o" <<<"$alone" && continue
    answer=$(takes "$c" "$o")
    case $answer in
      unknown) ;;
      value) known[$c]+="$o "; value[$c]+="$o " ;;
      flag) known[$c]+="$o " ;;
      *) fail "$c $o: $answer" ;;
    esac
  done
done
for o in $named; do
  grep -qx -- "$o" <<<"$alone" && continue
  taken=no
  for c in $commands; do [[ " ${known[$c]:-} " = *" $o "* ]] && taken=yes; done
  [ "$taken" = yes ] || fail "--help names $o, which no command takes"
done

# The manual page: its OPTIONS section describes every option, and it names
# no other anywhere.
text=$(sed 's/\\-/-/g' "$page")
same "manual page" "--help" "its OPTIONS section" "$named" \
  "$(awk '/^\.SH / { in_options = $2 == "OPTIONS" } in_options' <<<"$text" | options)"
only_named "the manual page" "$text"

# The completion: before a command the options answered alone, after one
# the options it takes; after an option that takes a value no option, after
# one that takes none the command's options again. It names no other.
queries="morvane-cable --"
for c in $commands; do
  queries+=$'\n'"morvane-cable $c --"
  for o in ${known[$c]:-}; do queries+=$'\n'"morvane-cable $c $o @"; done
done
mapfile -t answers < <(complete_lines <<<"$queries")
next_answer() { answer=$(lines <<<"${answers[n]:-}"); n=$((n + 1)); }
n=0
next_answer
same "completion" "--help" "the completion before a command" "$alone" "$answer"
for c in $commands; do
  next_answer
  list=$answer
  same "completion of $c" "morvane-cable $c" "the completion" "$(lines <<<"${known[$c]:-}")" "$list"
  for o in ${known[$c]:-}; do
    next_answer
    if [[ " ${value[$c]:-} " = *" $o "* ]]; then
      [ -z "$(options <<<"$answer")" ] || fail "completion after $c $o offers options: $answer"
    else
      [ "$answer" = "$list" ] || fail "completion after $c $o offers '$answer', not the options of $c"
    fi
  done
done
[ "$n" -eq "${#answers[@]}" ] || fail "the completion answered ${#answers[@]} lines, not $n"
only_named "the completion" "$(cat "$completion")"

[ "$status" -eq 0 ] &&
  echo "cable options: the manual page and the completion name the $(wc -l <<<"$named") options of morvane-cable"
exit "$status"
