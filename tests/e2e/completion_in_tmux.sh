#!/usr/bin/env bash
# Types command lines into an interactive bash with bash-completion loaded,
# in a tmux pane, presses a completion key after each and prints the line as
# the terminal then shows it, so that the words are the ones bash itself
# splits (at "=" and ":" among others).
#
#   completion_in_tmux.sh DIR COMPLETION_FILE [bare] < cases
#
# With "bare" the shell sources only COMPLETION_FILE, without
# bash-completion.
#
# Each case line is KEY, a tab and the text typed; KEY is "tab" (complete)
# or "all" (insert every completion, M-*). "#END" is typed after the key;
# the output line is what stands between the prompt and it, one per case.
# The shell runs in DIR, its home, with the environment's VORNKAPE_DB_DIR
# and COMPLETION_PATH as its PATH (/usr/bin:/bin when not set).
set -euo pipefail
dir=$1
completion=$2
bare=${3-}
main=/usr/share/bash-completion/bash_completion
[ -r "$main" ] || { echo "bash-completion is not installed ($main)" >&2; exit 2; }
load_main="source '$main'"
[ "$bare" = bare ] && load_main=""
command -v tmux >/dev/null || { echo "tmux is not installed" >&2; exit 2; }

socket="$dir/.tmux-socket"
rc="$dir/.bashrc-completion"
cat >"$rc" <<EOF
PS1='\$ '
$load_main
source '$completion'
EOF
tmux -S "$socket" new-session -d -x 250 -y 20 -c "$dir" \
  "env -i HOME='$dir' TERM=xterm PATH='${COMPLETION_PATH:-/usr/bin:/bin}' INPUTRC=/dev/null \
     VORNKAPE_DB_DIR='${VORNKAPE_DB_DIR-}' bash --noprofile --rcfile '$rc' -i"
trap 'tmux -S "$socket" kill-server 2>/dev/null || true' EXIT

# Waits until the pane's last line that is not empty (without its trailing
# blanks) matches the pattern; prints that line.
wait_for_line() {
  local pattern=$1 tries line
  for ((tries = 0; tries < 400; tries++)); do
    line=$(tmux -S "$socket" capture-pane -p | grep -v '^$' | tail -n 1 || true)
    if [[ $line == $pattern ]]; then
      printf '%s\n' "$line"
      return 0
    fi
    sleep 0.05
  done
  echo "the pane never showed '$pattern'; it shows:" >&2
  tmux -S "$socket" capture-pane -p >&2
  return 1
}

wait_for_line '$' >/dev/null
while IFS=$'\t' read -r key text; do
  case $key in
    tab) keys=(Tab) ;;
    all) keys=(Escape '*') ;;
    *) echo "unknown key '$key'" >&2; exit 2 ;;
  esac
  tmux -S "$socket" send-keys -l "$text"
  tmux -S "$socket" send-keys "${keys[@]}"
  tmux -S "$socket" send-keys -l '#END'
  line=$(wait_for_line '$ *#END')
  line=${line#'$ '}
  printf '%s\n' "${line%'#END'}"
  # Abandons the line: the next case starts on a new prompt.
  tmux -S "$socket" send-keys C-c
  wait_for_line '$' >/dev/null
done
