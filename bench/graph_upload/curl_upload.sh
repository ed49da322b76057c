#!/usr/bin/env bash
# PUTs a file to an upload address range by range with curl, each range with its Content-Range
# "bytes a-b/total", as the Graph client's chunked upload sends it. Used as the peer of the
# upload benchmarks. Usage: curl_upload.sh <upload address> <file> [<range bytes>]
set -euo pipefail
url=$1
file=$2
range=${3:-10485760}
total=$(stat -c %s "$file")
start=0
while [ "$start" -lt "$total" ]; do
  end=$((start + range - 1))
  if [ "$end" -ge "$total" ]; then end=$((total - 1)); fi
  dd if="$file" bs="$range" skip=$((start / range)) count=1 status=none |
    curl --noproxy '*' -s -S -f -o /dev/null -X PUT -H "Content-Range: bytes $start-$end/$total" \
      -H "Content-Type:" -H "Expect:" --data-binary @- "$url"
  start=$((end + 1))
done
