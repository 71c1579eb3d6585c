#!/usr/bin/env bash
# Proves the README's set-up on a bare Debian 12 (bookworm): mmdebstrap makes a
# root of the essential packages and apt alone (--variant=apt, nothing for this
# project, no package lists, as a new machine has), the repository's committed
# HEAD is unpacked in it (git archive: never the uncommitted files of this
# tree), and the README's two commands, scripts/demo.sh then scripts/test.sh,
# run in it as root with nothing before them and a clean environment. They
# must install what they need themselves, build, show the demo and pass every
# test, none skipped.
#
# Needs root (mmdebstrap's root mode), git and mmdebstrap (installed when
# missing), and Debian's mirrors. The root is built in a temporary folder,
# removed on exit; mmdebstrap runs in a mount and PID namespace of its own, so
# the mounts it makes for the chroot (/proc, /sys, /dev, /dev/pts, /dev/shm)
# end with it even if it is killed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mirror=${BOOKCONV_DEBIAN_MIRROR:-http://deb.debian.org/debian}
security_mirror=${BOOKCONV_DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}

fail() {
    echo "fresh-check: FAILED: $*" >&2
    exit 2
}
[[ $(id -u) == 0 ]] || fail "needs root (mmdebstrap --mode=root)"
source "$root/scripts/packages.sh"
bookconv_require_packages fresh
command -v git >/dev/null || fail "git not found (Debian: git)"
git -C "$root" rev-parse --verify -q HEAD >/dev/null || fail "$root is not a git repository with a commit"

# The README's set-up commands, as the README gives them.
commands=(scripts/demo.sh scripts/test.sh)
for command in "${commands[@]}"; do
    grep -qx "    $command" "$root/README.md" || fail "the README no longer gives '$command' as a set-up command"
done

started=$SECONDS
scratch=$(mktemp -d -t bookconv-fresh-check.XXXXXX)
cleanup() {
    # Nothing may still be mounted below the root when it is removed: a
    # bind-mounted /dev/shm would be emptied along with it.
    if grep -qF " $scratch/" /proc/self/mountinfo; then
        echo "fresh-check: $scratch still has mounts; left in place" >&2
        return
    fi
    rm -rf --one-file-system "$scratch"
}
trap cleanup EXIT

head=$(git -C "$root" rev-parse --short HEAD)
git -C "$root" archive --format=tar --prefix=bookconv/ HEAD >"$scratch/head.tar"
if [[ -n $(git -C "$root" status --porcelain --untracked-files=no) ]]; then
    echo "fresh-check: note: uncommitted changes in $root are not part of this check (HEAD $head is)"
fi

# Run inside the chroot by the customize hook, with a clean environment. It
# always succeeds, so that the results are copied out; each command's log and
# status tell what happened.
cat >"$scratch/inside.sh" <<'EOF'
set -u
results=/root/fresh-check-results
mkdir -p "$results"
cd /root/bookconv
# The project's packages that were there before its commands ran (those that
# every Debian system has, like libc-bin, do not count).
source scripts/packages.sh
: >"$results/preinstalled"
: >"$results/packages"
: >"$results/essential"
for package in $(bookconv_packages build demo tests); do
    if [[ $(dpkg-query -W -f='${Essential}' "$package" 2>/dev/null) == yes ]]; then
        echo "$package" >>"$results/essential"
        continue
    fi
    echo "$package" >>"$results/packages"
    if bookconv_package_installed "$package"; then echo "$package" >>"$results/preinstalled"; fi
done
grep PRETTY_NAME /etc/os-release >"$results/os"
for command; do
    name=$(basename "$command" .sh)
    echo "== fresh root: $command =="
    start=$(date +%s)
    "$command" 2>&1 | tee "$results/$name.log"
    echo "${PIPESTATUS[0]} $(($(date +%s) - start))" >"$results/$name.status"
done
EOF

echo "fresh-check: building a bare Debian 12 root with mmdebstrap, then running ${commands[*]} in it (HEAD $head)"
bootstrap_start=$SECONDS
status=0
# shellcheck disable=SC2016 # "$1" is the hooks' own argument, the root
unshare --mount --propagation private --pid --fork --kill-child \
    mmdebstrap --variant=apt --mode=root --format=directory \
    --customize-hook='find "$1/var/lib/apt/lists" -maxdepth 1 -type f -delete' \
    --customize-hook="tar-in $scratch/head.tar /root" \
    --customize-hook="upload $scratch/inside.sh /root/fresh-check-inside.sh" \
    --customize-hook='chroot "$1" env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        bash /root/fresh-check-inside.sh '"${commands[*]}" \
    --customize-hook="copy-out /root/fresh-check-results $scratch" \
    bookworm "$scratch/root" \
    "deb $mirror bookworm main" "deb $mirror bookworm-updates main" \
    "deb $security_mirror bookworm-security main" || status=$?
elapsed=$((SECONDS - bootstrap_start))
results="$scratch/fresh-check-results"
[[ -d $results ]] || fail "mmdebstrap failed (status $status) before the README's commands had run"
((status == 0)) || fail "mmdebstrap failed (status $status)"

echo
echo "== fresh-check: results =="
failed=0
echo "fresh-check: $(sed 's/^PRETTY_NAME=//; s/"//g' "$results/os"), made by mmdebstrap --variant=apt"
if [[ -s $results/preinstalled ]]; then
    echo "fresh-check: FAILED: packages of the project were there before its commands: $(paste -sd ' ' "$results/preinstalled")"
    failed=1
else
    essential=
    [[ -s $results/essential ]] && essential=" (beside $(paste -sd ' ' "$results/essential"), which every Debian system has)"
    echo "fresh-check: passed: none of the project's packages was there beforehand: $(paste -sd ' ' "$results/packages")$essential"
fi
for command in "${commands[@]}"; do
    name=$(basename "$command" .sh)
    if [[ ! -f $results/$name.status ]]; then
        echo "fresh-check: FAILED: $command did not run"
        failed=1
        continue
    fi
    read -r command_status seconds <"$results/$name.status"
    if ((command_status != 0)); then
        echo "fresh-check: FAILED: $command exited with status $command_status after $seconds s"
        failed=1
        continue
    fi
    case $name in
        demo)
            grep -q '^== exit status: 0 ==$' "$results/demo.log" || {
                echo "fresh-check: FAILED: $command did not show the converted sample book"
                failed=1
                continue
            }
            echo "fresh-check: passed: $command (installed its packages, built, converted the sample book) in $seconds s"
            ;;
        test)
            summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$results/test.log" || true)
            if [[ -z $summary ]]; then
                echo "fresh-check: FAILED: $command printed no CTest summary"
                failed=1
                continue
            fi
            # A test that skipped itself (no second file system, no
            # pseudo-terminal, ...) shows a gap in the root, not a pass.
            skipped=$(grep -E '^[[:space:]]*[0-9]+ - .*\(Skipped\)' "$results/test.log" || true)
            if [[ -n $skipped ]]; then
                echo "fresh-check: FAILED: tests skipped in the fresh root:"
                echo "$skipped"
                failed=1
                continue
            fi
            echo "fresh-check: passed: $command ($summary, none skipped) in $seconds s"
            ;;
    esac
done
echo "fresh-check: wall time $((SECONDS - started)) s (root, packages, builds and tests: $elapsed s)"
if ((failed)); then
    echo "fresh-check: FAILED: the README's set-up does not work on a bare Debian 12" >&2
    exit 1
fi
echo "fresh-check: PASSED: the README's set-up works on a bare Debian 12"
