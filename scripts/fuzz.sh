#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer (and AddressSanitizer) into
# fuzz-build/ and runs each for N seconds (default 30): the HTTP client (the
# reply's header lines, URLs, Location values hop after hop, proxy URLs, the
# TLS handshake as a server's bytes reach it), and the files and texts around
# it (desktop key files, mimeapps.list, the INI reader and writer, the command
# line, the metrics exposition, the history report's --since), each with
# its properties as assertions.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail

seconds=${1:-30}
shift || true
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/fuzz-build
mkdir -p "$out"

cxx=${CXX_FUZZ:-clang++}
flags=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$root")
common=("$root/net/HttpReply.cpp" "$root/net/HttpLocation.cpp" "$root/net/Url.cpp" "$root/base/Strings.cpp" "$root/base/Exception.cpp")

seed() {  # seed DIR NAME CONTENT
    printf '%b' "$3" >"$1/$2"
}

base=("$root/base/Strings.cpp" "$root/base/Exception.cpp")
keyfile=("$root/platform/DesktopEntry.cpp" "${base[@]}")
# The command line names the release from a header the build generates.
mkdir -p "$out/generated"
sed 's/@PROJECT_VERSION@/fuzz/' "$root/cmake/Version.h.in" >"$out/generated/SentrelVersion.h"
gc=(-I"$out/generated")

targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(HeaderFuzz UrlFuzz LocationFuzz ProxyUrlFuzz tls_handshake_fuzz KeyFileFuzz MimeAppsFuzz IniFuzz
                                    CommandLineFuzz MetricsFuzz SinceFuzz)
status=0
for target in "${targets[@]}"; do
    echo "== building $target"
    case $target in
        tls_handshake_fuzz) sources=("$root/net/TlsSession.cpp" "$root/net/OpenSslLibrary.cpp" "$root/net/Url.cpp" -ldl) ;;
        ProxyUrlFuzz) sources=("${common[@]}" "$root/net/ProxyUrl.cpp") ;;
        KeyFileFuzz) sources=("${keyfile[@]}") ;;
        MimeAppsFuzz) sources=("$root/platform/MimeApps.cpp" "${keyfile[@]}") ;;
        IniFuzz) sources=("$root/platform/IniFile.cpp" "$root/base/SafeFile.cpp" "${base[@]}") ;;
        CommandLineFuzz)
            sources=("${gc[@]}" "$root/app/cli/CommandLine.cpp" "$root/app/core/HostExpect.cpp" "$root/app/cli/WorkFolder.cpp"
                     "$root/platform/MimeApps.cpp" "${keyfile[@]}") ;;
        SinceFuzz)
            sources=("$root/history/HistoryReport.cpp" "$root/history/HistoryQuery.cpp" "$root/history/HistoryStore.cpp"
                     "$root/base/SafeFile.cpp" "${base[@]}" -lsqlite3) ;;
        MetricsFuzz)
            sources=("$root/app/serve/Metrics.cpp" "$root/app/core/PassOutcome.cpp"
                     "${base[@]}") ;;
        *) sources=("${common[@]}") ;;
    esac
    "$cxx" "${flags[@]}" -o "$out/$target" "$root/tests/fuzz/$target.cpp" "${sources[@]}"
    corpus=$out/corpus-$target
    mkdir -p "$corpus"
    if [ "$target" = HeaderFuzz ]; then
        seed "$corpus" ok 'AHTTP/1.0 200 OK\r\nContent-Length: 5\r\nContent-Type: text/html\r\n\r\nhello'
        seed "$corpus" range '\x07HTTP/1.1 206 Partial\r\nContent-Range: bytes 100-199/1000\r\nLocation: /x\r\n\r\n'
        seed "$corpus" html '\x01<html><body>\r\nline\r\n'
        seed "$corpus" moves '\x03HTTP/1.0 302 Found\r\nLocation: http://a:1/b\r\nLocation: page.html\r\nLocation: /x\r\n\r\n'
        seed "$corpus" odd '\x10HTTP/1.0 2x0 Odd\r\nContent-Length: 12ab\r\nX:   \r\n\r\n'
        seed "$corpus" lines '\x3fHTTP/1.0 200 OK\r\nX: y\r\nX: y\r\nX: y\r\nX: y\r\n'
        seed "$corpus" interim '\x05HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nLocation: ../a b#f\r\n\r\nok'
        seed "$corpus" zero '\x02HTTP/1.0 200 OK\r\nX-A: a\x00b\r\n\r\nbody'
    elif [ "$target" = LocationFuzz ]; then
        # The first byte picks the starting URL; then one value a line, a hop each.
        seed "$corpus" forms '\x00/new\nhttp://other:81\n//o/p?q\nother:/x\n../a/./b\npage.html#f'
        seed "$corpus" schemes '\x01http:page.html\nhttps:x/y\nHTTP://O:81\nftp://h/x\n?q'
        seed "$corpus" hosts '\x02//other:81:/x\nhttp://[::1]:8080/x\n//[::1\na:9\nhttp://u:p@h/'
    elif [ "$target" = ProxyUrlFuzz ]; then
        # The first byte says where the planted password goes.
        seed "$corpus" socks '\x0esocks5://user@127.0.0.1:1080'
        seed "$corpus" bare '\x04user'
        seed "$corpus" v6 '\x09http://ann@[::1]:3128/'
        seed "$corpus" escaped '\x10socks5h://ann:pw%40@h.invalid'
    elif [ "$target" = tls_handshake_fuzz ]; then
        # The first byte picks how the bytes arrive; then what a server sends.
        seed "$corpus" alert '\xc0\x15\x03\x03\x00\x02\x02\x28'
        seed "$corpus" hello '\x05\x16\x03\x03\x00\x2a\x02\x00\x00\x26\x03\x03'
        seed "$corpus" http '\x01HTTP/1.0 400 Bad Request\r\n\r\n'
    elif [ "$target" = KeyFileFuzz ]; then
        seed "$corpus" path '\x00/srv/my sentrel '
        seed "$corpus" exec '\x01/a b/$x"`\\%%'
        seed "$corpus" file '\x02[Desktop Entry]\nExec=x %%u\nName = \\sa\\tb\n# c\n[g]\nk=v\n'
    elif [ "$target" = MimeAppsFuzz ]; then
        seed "$corpus" list '[Default Applications]\ntext/html=a.desktop;b\\;c.desktop;\n'
        seed "$corpus" ids 'firefox.desktop\x00vendor-web.desktop\x00a;b.desktop'
    elif [ "$target" = IniFuzz ]; then
        seed "$corpus" file '[main]\r\nserver1name=a\r\n; note\r\n\r\n[FORM]\nTop=1\x00main\x00Server1Name\x00 "b" '
        seed "$corpus" new '\x00new\x00k\x00v'
        seed "$corpus" odd '[a]b]\nx=1\x00a]b\x00x=y\x00v'
    elif [ "$target" = CommandLineFuzz ]; then
        seed "$corpus" check '\x00--check\x00a\x00-b\x00--concurrency\x00100'
        seed "$corpus" window '\x01-style\x00fusion\x00--metrics-file=m.prom\x00-C\x00/srv'
    elif [ "$target" = SinceFuzz ]; then
        # The first byte moves now; then the text.
        seed "$corpus" span '\x0024h'
        seed "$corpus" days '\x07999999d'
        seed "$corpus" date '\x102026-02-28'
        seed "$corpus" time '\x202026-12-01T23:59'
        seed "$corpus" leap '\x012028-02-29T00:00'
    elif [ "$target" = MetricsFuzz ]; then
        seed "$corpus" hosts 'a.example\x00http://u:***@b/\x00caf\xe9\x00\xe2\x82\x00x"\\\ny'
    else
        seed "$corpus" bare 'srv'
        seed "$corpus" full 'HTTP://u:p@srv:81/x?y=1'
        seed "$corpus" path '//srv/x'
        seed "$corpus" mail 'mailto:name@srv'
        seed "$corpus" v6 'http://[::1]:80/'
    fi
    echo "== running $target for $seconds s"
    if ! "$out/$target" -max_total_time="$seconds" -max_len=20000 -print_final_stats=1 -artifact_prefix="$out/$target-" "$corpus" 2>"$out/$target.log"; then
        echo "!! $target found a failure; see $out/$target.log"
        tail -40 "$out/$target.log"
        status=1
    else
        grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' "$out/$target.log" || true
    fi
done
exit $status
