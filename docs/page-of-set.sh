#!/bin/sh
# Makes docs/page-of-set.png: a screenshot of the example evidence's page, as
# a reviewer sees it at 1280 pixels wide. Run from the repository root after
# `cmake --preset release`; needs Chromium (Debian package chromium).
#
#   docs/page-of-set.sh [BUILD_DIR]      # default build/release
#
# The page is the one `talvane inspect --html` writes.
set -eu
build=${1:-build/release}
chromium=$(command -v chromium || command -v chromium-browser || true)
[ -n "$chromium" ] || { echo "page-of-set.sh: Chromium is not installed (package chromium)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
set -- examples/valid/provenance.json examples/valid/actions.jsonl examples/valid/sprite.png
cmake --build "$build" --target talvane-cli >/dev/null
"$build/talvane" inspect --manifest "$1" --log "$2" --asset "$3" --html "$work/page.html" >/dev/null
# A new empty profile, and nothing fetched: the page loads nothing anyway.
"$chromium" --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
  --disable-background-networking --disable-component-update --disable-sync --hide-scrollbars \
  --user-data-dir="$work/profile" --window-size=1280,1900 --screenshot="$work/page.png" \
  "file://$work/page.html" 2>/dev/null
mv "$work/page.png" docs/page-of-set.png
echo "docs/page-of-set.png"
