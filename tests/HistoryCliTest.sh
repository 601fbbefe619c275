#!/usr/bin/env bash
# sentrel-cli and the history end to end: --check writes only with
# --history, --headless writes every pass and serves the uptime ratios,
# --report reads it back (columns and JSON), a missing file is "no history
# yet", an empty "history=" switches it off, and a file the history cannot
# use is one line on stderr while the check goes on. The hosts are loopback
# ports nothing listens on, so every check fails at once.
#   HistoryCliTest.sh PATH/TO/sentrel-cli
set -euo pipefail
cli=$1
work=$(mktemp -d /tmp/sentrel-history-cli-XXXXXX)
pid=
trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

ini() {  # ini FOLDER [EXTRA LINE...]
    mkdir -p "$1"
    {
        printf '[main]\r\nserver1name=http://user:secret@127.0.0.1:9/\r\nserver1active=1\r\n'
        printf 'server2name=http://127.0.0.1:7/\r\nserver2active=0\r\nserver3name=http://127.0.0.1:7/b\r\nserver3active=1\r\n'
        shift
        for line in "$@"; do printf '%s\r\n' "$line"; done
    } >"$1/sentrel.ini"
}

# --check: nothing without --history; one row per host with it.
ini "$work/a"
(cd "$work/a" && "$cli" --check >/dev/null) && fail "--check passed against closed ports"
[ ! -e "$work/a/sentrel.db" ] || fail "--check without --history wrote the history"
out=$(cd "$work/a" && "$cli" --report)
[ "$out" = "No history yet (sentrel.db)." ] || fail "report without a file: $out"
(cd "$work/a" && "$cli" --check --history >/dev/null) || true
[ -s "$work/a/sentrel.db" ] || fail "--check --history wrote no history"
out=$(cd "$work/a" && "$cli" --report --since 7d)
echo "$out" | grep -Eq '^ +1  http://user:\*\*\*@127\.0\.0\.1:9/ +1 +0\.00% +1 ' || fail "report row of slot 1: $out"
echo "$out" | grep -Eq '^ +3  http://127\.0\.0\.1:7/b ' || fail "report row of slot 3: $out"
! echo "$out" | grep -q secret || fail "the report shows a password"
json=$(cd "$work/a" && "$cli" --report --json)
echo "$json" | grep -q '"slot":3,"host":"http://127.0.0.1:7/b","checks":1,"failures":1,"uptime_percent":0.000' ||
    fail "JSON: $json"
(cd "$work/a" && "$cli" --report --since yesterday >/dev/null 2>&1) && fail "--since yesterday was taken"
# Days the calendar lacks, spans before 1970, times of day that are not,
# and starts after now: refused as other bad options are, with status 2.
for since in 2026-02-31 999999d 2026-12-01T-1:30 2026-12-01T24:00 2999-01-01; do
    status=0
    (cd "$work/a" && "$cli" --report --since "$since" >/dev/null 2>"$work/since.err") || status=$?
    [ "$status" = 2 ] || fail "--since $since: status $status"
    grep -q "option '--since'" "$work/since.err" || fail "--since $since: $(cat "$work/since.err")"
done

# A host with bytes that are not UTF-8 (a Latin-1 settings file, read as
# Latin-1 and kept as UTF-8) and a control character gives JSON that parses.
ini "$work/latin" "history=h.db"
printf 'server4name=http://127.0.0.1:7/\xff\xfe\x1b[2J\r\nserver4active=1\r\n' >>"$work/latin/sentrel.ini"
(cd "$work/latin" && "$cli" --check --history >/dev/null) || true
json=$(cd "$work/latin" && "$cli" --report --json)
echo "$json" | grep -qF "\"host\":\"http://127.0.0.1:7/$(printf '\303\277\303\276')\\u001b[2J\"" || fail "JSON of odd bytes: $json"
if command -v python3 >/dev/null; then
    echo "$json" | python3 -m json.tool >/dev/null || fail "the report is not JSON: $json"
else
    echo "python3 is not installed: the JSON of odd bytes is checked by its text only"
fi
out=$(cd "$work/latin" && "$cli" --report)
! echo "$out" | grep -q $'\x1b' || fail "the report printed an escape sequence: $out"

# history= empty: off, and the report says so.
ini "$work/off" "history="
(cd "$work/off" && "$cli" --check --history >/dev/null) || true
[ -z "$(ls "$work/off" | grep -v -e sentrel.ini -e status.log)" ] || fail "history= still wrote a file"
(cd "$work/off" && "$cli" --report 2>"$work/off.err") && fail "--report of a switched-off history succeeded"
grep -q 'the history is switched off' "$work/off.err" || fail "off: $(cat "$work/off.err")"

# A file that is not a database: one line, and the check goes on.
ini "$work/bad" "history=broken.db"
head -c 8192 /dev/zero | tr '\0' 'x' >"$work/bad/broken.db"
(cd "$work/bad" && "$cli" --check --history >"$work/bad.out" 2>"$work/bad.err") || true
[ "$(grep -c 'History is off: broken.db: .*file is not a database' "$work/bad.err")" = 1 ] ||
    fail "broken file: $(cat "$work/bad.err")"
grep -q 'At least one connection failed!' "$work/bad.out" || fail "the check did not go on"
(cd "$work/bad" && "$cli" --report >/dev/null 2>&1) && fail "--report of a broken file succeeded"

# --headless writes every pass and serves the uptime ratio from it.
ini "$work/h" "frequency=1" "autostart=1"
(cd "$work/h" && exec "$cli" --headless --metrics-file m.prom >/dev/null 2>"$work/h.err") &
pid=$!
for _ in $(seq 100); do
    n=$(grep -c 'At least one connection failed!' "$work/h/status.log" 2>/dev/null || true)
    [ "${n:-0}" -ge 3 ] && break
    sleep 0.1
done
kill -TERM "$pid"
wait "$pid" || fail "--headless ended with $?: $(cat "$work/h.err")"
pid=
grep -q '^sentrel_host_uptime_ratio{host="http://127.0.0.1:7/b",slot="3",window="24h"} 0.000000$' "$work/h/m.prom" ||
    fail "metrics: $(cat "$work/h/m.prom")"
grep -q '^sentrel_history_ok 1$' "$work/h/m.prom" || fail "history_ok: $(cat "$work/h/m.prom")"
checks=$(cd "$work/h" && "$cli" --report --json | grep -o '"checks":[0-9]*' | head -1 | cut -d: -f2)
[ "$checks" -ge 3 ] || fail "headless wrote $checks passes"
echo "history end to end: ok"
