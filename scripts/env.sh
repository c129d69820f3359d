# shellcheck shell=bash
# Sourced by the other scripts: the one entry to what they share, each
# concern in a file of its own under scripts/lib/.
#   way.sh       which way this machine builds and tests, build folders
#   wine.sh      Wine as this way runs it, the 32-bit Wine, prefixes
#   desktops.sh  Xvfb and the desktops the window tests run side by side on
#   build.sh     the cross builds and the check of the shipped exe
#   native.sh    the portable core's tests under the sanitizers
#   faultfs.sh   faultfs, built and tested
#   stages.sh    the Wine test stages and the timed rule (timed-tests.txt)
# A function here never takes a command's name: it would stand in for the
# command in every script that sources this.

MEROVEL_SCRIPTS="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$MEROVEL_SCRIPTS/.." && pwd)"
for part in way wine desktops build native faultfs stages; do
    # shellcheck source=/dev/null
    source "$MEROVEL_SCRIPTS/lib/$part.sh"
done
unset part
