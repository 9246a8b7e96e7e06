#!/usr/bin/env bash
# Times `talvane inspect --allowed-signers` on a batch of signed evidence sets.
#
#   bench/signature_batch.sh [BUILD_DIR] [RUNS]     (defaults: build/release 3)
#
# 2,000 small evidence sets (5 entries, a 4 KiB asset each), each manifest
# signed with one ed25519 key by `ssh-keygen -Y sign`. Two comparisons, whole-
# process wall times:
# Recipe: `talvane inspect --batch FILE --jobs 2 --json --allowed-signers FILE`
#   against the two-program recipe run per set two at a time (`xargs -P 2`):
#   `ssh-keygen -Y verify` and then talvane-verify, in one `sh -c` per set.
# Trust list: the same batch with an allowed-signers file of 100,000 lines
#   (99,999 keys of no one, the author's line last) against the one-line file.
# Sets, keys and signatures are generated once into BUILD_DIR/signed-sets/ and
# reused. Each command runs once untimed, then RUNS times, the two commands of
# a comparison alternating; the table gives medians. A run in which any set is
# not verified stops the script: its time would mean nothing.
set -euo pipefail
build=${1:-build/release}
runs=${2:-3}
talvane="$build/talvane"
verify="$build/talvane-verify"
generate="$build/talvane-make-evidence"
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_tools "$talvane" "$verify" "$generate" /usr/bin/time "$(command -v ssh-keygen)"

sets=2000
dir="$build/signed-sets"
if [[ ! -f $dir/.complete ]]; then
  echo "generating and signing $sets evidence sets in $dir..." >&2
  rm -rf "$dir" && mkdir -p "$dir"
  ssh-keygen -q -t ed25519 -N '' -C author@example.org -f "$dir/author_key"
  seq 1 "$sets" | xargs -P 2 -I{} "$generate" --entries 5 --asset-bytes 4096 --seed {} --out "$dir/set{}"
  seq 1 "$sets" | xargs -P 2 -I{} env -u SSH_AUTH_SOCK \
    ssh-keygen -q -Y sign -f "$dir/author_key" -n talvane-evidence "$dir/set{}/provenance.json"
  echo "author@example.org $(cat "$dir/author_key.pub")" >"$dir/allowed_signers"
  # 99,999 ed25519 keys of no one: the key type's fixed 19-byte wire prefix and
  # 32 random bytes, written in base64; then the author's line.
  awk 'BEGIN {
    srand(1); b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
    for (i = 1; i < 100000; i++) {
      key = "AAAAC3NzaC1lZDI1NTE5AAAAI" substr(b64, 1 + int(rand() * 16), 1)
      for (j = 0; j < 42; j++) key = key substr(b64, 1 + int(rand() * 64), 1)
      printf "signer%d@example.org ssh-ed25519 %s\n", i, key
    } }' >"$dir/allowed_signers_100k"
  cat "$dir/allowed_signers" >>"$dir/allowed_signers_100k"
  for ((i = 1; i <= sets; i++)); do
    printf '%s\t%s\t%s\tauthor@example.org\n' \
      "$dir/set$i/provenance.json" "$dir/set$i/actions.jsonl" "$dir/set$i/asset.bin"
  done >"$dir/batch.tsv"
  # The two-program recipe's arguments, three per set.
  cut -f1-3 "$dir/batch.tsv" | tr '\t' '\n' >"$dir/arguments.txt"
  touch "$dir/.complete"
fi

# compare NAME LABEL-A LABEL-B -- COMMAND-A... -- COMMAND-B...: medians of both and A's gain over B.
compare() {
  local name=$1 la=$2 lb=$3; shift 4
  local aw ac ak bw bc bk
  read -r aw ac ak bw bc bk < <(alternate "$runs" "$@")
  awk -v n="$name" -v la="$la" -v lb="$lb" -v aw="$aw" -v bw="$bw" -v ac="$ac" -v bc="$bc" 'BEGIN {
    printf "%-10s wall: %s %7.3f s  %s %7.3f s  ratio %7.2f | cpu: %7.2f s  %7.2f s\n",
      n, la, aw, lb, bw, bw / aw, ac, bc }'
}

# Per set: sh -c RECIPE VERIFIER ALLOWED-SIGNERS MANIFEST LOG ASSET.
recipe='ssh-keygen -Y verify -f "$1" -I author@example.org -n talvane-evidence -s "$2.sig" <"$2" >/dev/null &&
  "$0" --manifest "$2" --log "$3" --asset "$4" >/dev/null'
# `xargs` ends with status 123 when any set's recipe did not succeed.
compare recipe inspect recipe \
  -- "$talvane" inspect --batch "$dir/batch.tsv" --jobs 2 --json --allowed-signers "$dir/allowed_signers" \
  -- xargs -P 2 -n 3 -a "$dir/arguments.txt" sh -c "$recipe" "$verify" "$dir/allowed_signers"
compare trust-list 100k-lines 1-line \
  -- "$talvane" inspect --batch "$dir/batch.tsv" --jobs 2 --json --allowed-signers "$dir/allowed_signers_100k" \
  -- "$talvane" inspect --batch "$dir/batch.tsv" --jobs 2 --json --allowed-signers "$dir/allowed_signers"
