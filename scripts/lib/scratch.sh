# Sourced by the scripts that need a temporary folder. A script removes and writes only what it
# made in this run: a folder that could not be made leaves the script no path to work in, so it
# stops there, saying which TMPDIR failed, rather than work on an empty path (at /).
#
#   scratch_folder VAR NAME   makes a new, empty folder in TMPDIR (/tmp when unset or empty) and
#                             sets VAR to its absolute path; NAME starts its message and its name
#   remove_scratch PATH       removes PATH when it is a folder that scratch_folder made

scratch_made=()

scratch_folder() {
  local -n scratch_into=$1
  local name=$2 base=${TMPDIR:-/tmp} where made reason
  where="TMPDIR=${TMPDIR:-} ($base)"
  [[ -n ${TMPDIR:-} ]] || where="TMPDIR (unset, so $base)"
  if ! made=$(mktemp -d -t "$name.XXXXXXXXXX" 2>&1); then
    reason=${made##*: }
    echo "$name: cannot make a temporary folder in $where: ${reason:-mktemp failed}" >&2
    return 1
  fi
  [[ $made == /* ]] || made=$PWD/$made
  if [[ -z $made || ! -d $made || -L $made || ! -O $made ]]; then
    echo "$name: cannot make a temporary folder in $where: mktemp gave '$made'" >&2
    return 1
  fi
  scratch_made+=("$made")
  # A full file system still makes a folder; a file with a byte in it shows room for the work.
  if ! reason=$( { printf x >"$made/.room"; } 2>&1) || ! rm -f -- "$made/.room"; then
    remove_scratch "$made"
    echo "$name: cannot write into a temporary folder in $where: ${reason##*: }" >&2
    return 1
  fi
  scratch_into=$made
}

remove_scratch() {
  local folder=$1 made
  [[ -n $folder && -d $folder && ! -L $folder ]] || return 0
  for made in "${scratch_made[@]}"; do
    if [[ $made == "$folder" ]]; then
      rm -rf -- "$folder"
      return
    fi
  done
  echo "remove_scratch: $folder is no folder this run made; left as it is" >&2
  return 1
}
