# A fresh Wine prefix per Wine run, sourced by the test command and the coverage script:
#   new_wine_prefix   a new prefix, booted, in WINEPREFIX (the one before it ended first)
#   end_wine_prefix   ends the prefix's Wine server and removes it
#   coverage_settle   before a kill: in a coverage run (OMBRIX_COVERAGE_HOLD names the hold file), has
#                     the programs write their counters once more and hold still meanwhile
fresh_wine_prefix=""

coverage_settle() {
  [ -n "${OMBRIX_COVERAGE_HOLD:-}" ] || return 0
  touch "$OMBRIX_COVERAGE_HOLD"
  # The programs look every 150 ms; a flush already running ends first.
  sleep 1
}

new_wine_prefix() {
  end_wine_prefix
  fresh_wine_prefix=$(mktemp -d /tmp/ombrix-wine.XXXXXX)
  export WINEPREFIX=$fresh_wine_prefix WINEDEBUG=-all
  wineboot -i >/dev/null 2>&1 || true
  # Wine's services must not outlive the set-up: a test may start its own Wine server in a namespace.
  timeout 60 wineserver -w 2>/dev/null || true
}

end_wine_prefix() {
  if [ -n "$fresh_wine_prefix" ]; then
    coverage_settle
    WINEPREFIX=$fresh_wine_prefix wineserver -k 2>/dev/null || true
    rm -rf "$fresh_wine_prefix"
    fresh_wine_prefix=""
  fi
}
