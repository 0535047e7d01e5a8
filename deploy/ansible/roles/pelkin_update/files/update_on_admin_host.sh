#!/usr/bin/env bash
# Out-of-band, on the admin host: one BMC's whole update in one program, so
# that Ansible runs one task for it. Makes the work directory, sets the
# bridge up for the BMC, puts the image and the programmer kit there, runs
# pelkin in it and copies its run log and result to the host's results
# folder. Exits with pelkin's exit code, or with the bridge's when its
# setup failed (then nothing else is done).
#
#   update_on_admin_host.sh WORK_DIR IMAGE KIT_DIR HOST_RESULTS_DIR \
#       BRIDGE SETUP_ARGUMENT... -- COMMAND...
#
# The work directory is the running user's, mode 0700, as pelkin wants it
# when it runs as root. The image is
# copied (a file pelkin reads has one name), and only when its contents
# changed; every other image (.ima, .bin) goes. Each program of the kit is
# linked by a symbolic link when it is the running user's or root's and
# group and others may not change it, and copied otherwise.
set -euo pipefail

say() {
  echo "pelkin_update: $*" >&2
}

if (($# < 7)); then
  say "usage: WORK_DIR IMAGE KIT_DIR RESULTS_DIR BRIDGE ARGUMENT... -- COMMAND..."
  exit 2
fi
work_dir=$1 image=$2 kit_dir=$3 results_dir=$4
shift 4
setup=()
while (($#)) && [[ $1 != -- ]]; do
  setup+=("$1")
  shift
done
(($#)) && shift
command=("$@")
if ((${#command[@]} == 0)); then
  say "no command after --"
  exit 2
fi

# Made the running user's, mode 0700, the folders above it too when they
# are new; an existing work directory is made so again.
umask 077
mkdir -p "$work_dir"
chmod 0700 "$work_dir"

setup_status=0
"${setup[@]}" || setup_status=$?
if ((setup_status != 0)); then
  say "the bridge's setup for the BMC failed (exit $setup_status); pelkin did not run"
  exit "$setup_status"
fi

# The image, as the only image of the work directory: pelkin flashes the
# first one the directory listing shows.
image_name=${image##*/}
shopt -s nullglob nocaseglob
for other in "$work_dir"/*.ima "$work_dir"/*.bin; do
  [[ ${other##*/} == "$image_name" ]] && continue
  [[ -f $other || -L $other ]] && rm -f -- "$other"
done
shopt -u nullglob nocaseglob
target=$work_dir/$image_name
if [[ -L $target || ! -f $target ]] || ! cmp -s -- "$image" "$target"; then
  cp -- "$image" "$work_dir/.$image_name.new"
  chmod 0644 "$work_dir/.$image_name.new"
  mv -f -- "$work_dir/.$image_name.new" "$target"
fi

# The programmer kit.
kit_dir=$(cd "$kit_dir" && pwd -P)
for program in socflash.exe read.exe FRUBAT.EXE; do
  source=$kit_dir/$program
  if [[ ! -f $source ]]; then
    say "no $program in the programmer kit ($kit_dir)"
    exit 2
  fi
  read -r owner mode < <(stat -L -c '%u %a' -- "$source")
  if [[ ($owner == 0 || $owner == "$(id -u)") && $((8#$mode & 8#022)) == 0 &&
    $((8#$mode & 8#100)) != 0 ]]; then
    ln -sfn -- "$source" "$work_dir/$program"
  else
    rm -f -- "$work_dir/$program"
    cp -- "$source" "$work_dir/$program"
    chmod 0755 "$work_dir/$program"
  fi
done

status=0
(cd "$work_dir" && exec "${command[@]}") || status=$?

# The run log and the result, in the results folder: copies with the modes
# of the work directory's own, which the next run reads and writes (a second
# name there would make pelkin refuse them).
umask 022
mkdir -p "$results_dir"
for file in update.log result.txt; do
  rm -f -- "$results_dir/$file"
  [[ -f $work_dir/$file ]] && cp -- "$work_dir/$file" "$results_dir/$file"
done
exit "$status"
