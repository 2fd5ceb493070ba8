#!/usr/bin/env bash
# Renders `nastro info --svg` in headless Chromium and checks what a person would see: the
# plot lays out, no two texts overlap, and every text lies inside the picture. The tape's
# file name carries characters XML must escape. Skips (77) without Chromium.
# Usage: svg_render_test.sh NASTRO TAPE WORK_DIR   (the screenshot is left in WORK_DIR)
set -euo pipefail
nastro=$1
tape=$2
work=$3

browser=$(command -v chromium || command -v chromium-browser || true)
if [[ -z $browser ]]; then
  echo "chromium not found; skipping"
  exit 77
fi

rm -rf "$work"
mkdir -p "$work"
cp "$tape" "$work/R&J <1>.tap"
"$nastro" info "$work/R&J <1>.tap" --svg "$work/plot.svg" >"$work/info.txt"

# The plot inline in a page whose script measures every text once laid out.
{
  echo '<!DOCTYPE html><html><head><meta charset="utf-8"><style>body{margin:0}</style></head><body>'
  cat "$work/plot.svg"
  cat <<'SCRIPT'
<pre id="result"></pre>
<script>
const svg = document.querySelector('svg');
const frame = svg.getBoundingClientRect();
const texts = [...svg.querySelectorAll('text')].map(t => ({t, r: t.getBoundingClientRect()}))
    .filter(({r}) => r.width > 0);
const overlaps = [];
for (let i = 0; i < texts.length; ++i)
  for (let j = i + 1; j < texts.length; ++j) {
    const a = texts[i].r, b = texts[j].r;
    if (a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5)
      overlaps.push(texts[i].t.textContent + ' / ' + texts[j].t.textContent);
  }
const outside = texts.filter(({r}) => r.left < frame.left || r.right > frame.right ||
                                      r.top < frame.top || r.bottom > frame.bottom)
    .map(({t}) => t.textContent);
document.getElementById('result').textContent =
    `TEXTS ${texts.length}\nFILES ${svg.querySelectorAll('rect.file').length}\n` +
    `TITLE ${svg.querySelector('text').textContent}\n` +
    `OVERLAPS ${overlaps.length}: ${overlaps.join(' | ')}\nOUTSIDE ${outside.length}: ${outside.join(' | ')}\n`;
</script></body></html>
SCRIPT
} >"$work/page.html"

flags=(--headless --no-sandbox --disable-gpu --disable-background-networking --no-first-run
       --user-data-dir="$work/profile")
timeout 120 "$browser" "${flags[@]}" --dump-dom "file://$work/page.html" 2>/dev/null >"$work/dom.html"
timeout 120 "$browser" "${flags[@]}" --window-size=960,800 --screenshot="$work/plot.png" \
  "file://$work/plot.svg" >/dev/null 2>&1

report=$(sed -n '/<pre id="result">/,/<\/pre>/p' "$work/dom.html")
echo "$report"
fail=0
grep -q 'OVERLAPS 0:' <<<"$report" || { echo "FAIL: texts overlap"; fail=1; }
grep -q 'OUTSIDE 0:' <<<"$report" || { echo "FAIL: texts outside the picture"; fail=1; }
# Three programs in each of nastro's own five formats, and chiocciola's three loaders.
files=18
grep -q "FILES $files\$" <<<"$report" || { echo "FAIL: expected the example's $files files"; fail=1; }
grep -q 'TITLE R&amp;J &lt;1&gt;.tap' <<<"$report" || { echo "FAIL: the title"; fail=1; }
texts=$(sed -n 's/.*TEXTS \([0-9]*\)$/\1/p' <<<"$report")
[[ ${texts:-0} -ge 40 ]] || { echo "FAIL: only ${texts:-0} texts laid out"; fail=1; }
[[ -s $work/plot.png ]] || { echo "FAIL: no screenshot"; fail=1; }
exit $fail
