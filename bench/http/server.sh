# Sourced by the bench scripts: start_server <tavu_server> starts it on a free port and sets
# `pid`, `port` and `nonce`; the caller's EXIT trap should end $pid.
start_server() {
  port=${PORT:-$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')}
  server_out=$(mktemp)
  "$1" "$port" >"$server_out" 2>/dev/null &
  pid=$!
  for _ in $(seq 600); do
    grep -q TAVU_SERVER_NONCE "$server_out" && (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    kill -0 $pid 2>/dev/null || { echo "tavu_server ended at start-up" >&2; exit 1; }
    sleep 0.05
  done
  nonce=$(sed -n 's/^TAVU_SERVER_NONCE=//p' "$server_out")
  rm -f "$server_out"
}

# post <route> <body file>: the response body on stdout.
post() {
  curl -sS -X POST -H "Authorization: Bearer $nonce" -H "Content-Type: application/json" \
    --data-binary "@$2" "http://127.0.0.1:$port$1"
}

# median of the numbers on stdin
median() { sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
