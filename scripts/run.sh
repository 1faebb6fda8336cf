#!/usr/bin/env bash
# Installs what is needed, builds the application and its prompt-template service (only those,
# so a first start does not wait for the test programs) and starts them together: the service
# listens on a free port of 127.0.0.1 with a key made for this run, and the application finds
# it through the installation configuration's environment overrides (VARNEL_PROMPT_URL,
# VARNEL_PROMPT_KEY). The service stops when the application exits.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/build.sh" varnel-captions varnel-prompt-service
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found: starting without a visible window (QT_QPA_PLATFORM=offscreen)." >&2
  export QT_QPA_PLATFORM=offscreen
fi

service_log=$(mktemp -t varnel-prompt-service.XXXXXX)
service_pid=""
app_pid=""
cleanup() {
  if [ -n "$app_pid" ]; then kill -TERM "$app_pid" 2>/dev/null || true; fi
  if [ -n "$service_pid" ]; then kill -TERM "$service_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -f "$service_log"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# 37 random characters, whose Base64 form is a 52-character service key.
random=$(openssl rand -hex 32)
key=${random:0:37}
"$root/build/src/services/promptservice/varnel-prompt-service" --port 0 --key "$key" >"$service_log" 2>&1 &
service_pid=$!
url=""
for _ in $(seq 100); do
  url=$(sed -n 's/^\[PromptServer\] Listening on \(http:[^ ]*\)$/\1/p' "$service_log")
  [ -n "$url" ] && break
  kill -0 "$service_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$url" ]; then
  echo "The prompt-template service did not start:" >&2
  cat "$service_log" >&2
  exit 1
fi
# Its log lines (one per request, never the key) go to the terminal beside the application's.
tail -n +1 -f --pid="$service_pid" "$service_log" &

export VARNEL_PROMPT_URL="$url"
VARNEL_PROMPT_KEY=$(printf %s "$key" | base64 -w0)
export VARNEL_PROMPT_KEY
"$root/build/src/varnel-captions" "$@" &
app_pid=$!
status=0
wait "$app_pid" || status=$?
app_pid=""
exit "$status"
