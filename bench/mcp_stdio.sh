#!/bin/sh
# MCP mode by hand: the cost of a client's connect (discovery probe, initialize, tools/list) and of
# one watermark_pdf call through the protocol, next to the engine's own command-line tool on the
# same document. Usage: bench/mcp_stdio.sh [BUILD_DIR] [PDF]
set -eu
build=${1:-build}
pdf=${2:-/usr/share/R/doc/manual/R-intro.pdf}
studio=$(realpath "$build/desktop_app/zor-watermark-studio")
cli=$(realpath "$build/watermark_pdf/watermark_pdf")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$studio" "$work/zor-watermark-studio"

printf '%s\n' \
  '{"jsonrpc":"2.0","id":"server-discover-probe-1","method":"server/discover","params":{}}' \
  '{"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}}' \
  '{"jsonrpc":"2.0","method":"notifications/initialized"}' \
  '{"jsonrpc":"2.0","id":1,"method":"tools/list"}' > "$work/connect.jsonl"
cp "$work/connect.jsonl" "$work/call.jsonl"
printf '{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"watermark_pdf","arguments":{"input_path":"%s","output_path":"%s"}}}\n' \
  "$pdf" "$work/mcp.pdf" >> "$work/call.jsonl"

hyperfine --warmup 2 --runs 10 -N \
  --command-name 'connect (probe, initialize, tools/list)' "sh -c '$work/zor-watermark-studio --mcp < $work/connect.jsonl > /dev/null'" \
  --command-name 'connect + watermark_pdf over MCP' "sh -c '$work/zor-watermark-studio --mcp < $work/call.jsonl > /dev/null'" \
  --command-name 'watermark_pdf command-line tool' "$cli $pdf -o $work/cli.pdf"
