#!/bin/sh
# Run by scripts/fakes in its environment (the scripts_fakes test): the demo
# folders are in place and every fake answers.
set -eu
test -f "$SKERROW_GAME_DIR/saves/Meadow/level.dat"
test -f "$VELTRIN_FIND_HOME/Library/Application Support/ModrinthApp/profiles/Cosy pack/saves/Cosy hills/level.dat"
test -d "$SKERROW_DATA"
store() { curl -sf -H "Authorization: Bearer $SKERROW_WORLDS_TOKEN" "$SKERROW_WORLDS_SERVER$1"; }
store /v1/friends | grep -q '"Sam"'
store /v1/groups | grep -q '"Family"'
store /v1/folders | grep -q '"Castle"'
# The update server offers nothing until told to; the report service takes a batch.
test "$(curl -s -o /dev/null -w '%{http_code}' "${SKERROW_UPDATE_BASE}nothing.json")" = 404
printf '{"kind":"smoke"}\n' | gzip | curl -sf -o /dev/null -H 'Content-Encoding: gzip' \
  --data-binary @- "$SKERROW_REPORT_URL"
echo events > "$VELTRIN_FAKES/services.in"
for _ in $(seq 50); do
  grep -q '"kind":"smoke"' "$VELTRIN_FAKES/services.out" && break
  sleep 0.1
done
grep -q '"kind":"smoke"' "$VELTRIN_FAKES/services.out"
skerrow_fakes -version
echo "smoke ok"
