#!/usr/bin/env bash
# Builds the fuzz targets of the HTTP client (the reply's header lines, URLs,
# Location values hop after hop, proxy URLs, and the TLS handshake as a
# server's bytes reach it) with clang's libFuzzer
# (and AddressSanitizer) into fuzz-build/ and runs each for N seconds
# (default 30).
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail

seconds=${1:-30}
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/fuzz-build
mkdir -p "$out"

cxx=${CXX_FUZZ:-clang++}
flags=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$root")
common=("$root/net/HttpReply.cpp" "$root/net/HttpLocation.cpp" "$root/net/Url.cpp" "$root/base/Strings.cpp" "$root/base/Exception.cpp")

seed() {  # seed DIR NAME CONTENT
    printf '%b' "$3" >"$1/$2"
}

status=0
for target in HeaderFuzz UrlFuzz LocationFuzz ProxyUrlFuzz tls_handshake_fuzz; do
    echo "== building $target"
    sources=("${common[@]}")
    [ "$target" != tls_handshake_fuzz ] || sources=("$root/net/TlsSession.cpp" "$root/net/Url.cpp" -lssl -lcrypto)
    [ "$target" != ProxyUrlFuzz ] || sources+=("$root/net/ProxyUrl.cpp")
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
