# Shared by tools/demo.sh, tools/screenshots.sh and, through
# tools/wine-prefix.sh, the end-to-end tests (sourced, not run): a
# private Wine prefix, optionally on a private Xvfb display inside a Wine
# virtual desktop, the driver run in the background, and screenshots on the
# driver's request. Everything started here is stopped by ws_cleanup.

WS_XVFB_PID=
WS_SERVER_UP=
WS_DRIVER_PID=

# ws_init WORK: the prefix and Wine's temporary folder live in WORK.
ws_init() {
  WS_WORK=$1
  export TMPDIR=$WS_WORK/tmp WINEPREFIX=$WS_WORK/prefix WINEDEBUG=-all
  unset WINEARCH
  mkdir -p "$TMPDIR"
}

# Stops what a run left behind in the prefix of WORK, before WORK is removed.
ws_stop_leftover() {
  local work=$1
  [[ -d $work/prefix ]] || return 0
  TMPDIR=$work/tmp WINEPREFIX=$work/prefix wineserver -k >/dev/null 2>&1 || true
  TMPDIR=$work/tmp WINEPREFIX=$work/prefix timeout 20 wineserver -w \
    >/dev/null 2>&1 || true
}

ws_cleanup() {
  if [[ -n $WS_DRIVER_PID ]]; then
    kill "$WS_DRIVER_PID" 2>/dev/null || true
    wait "$WS_DRIVER_PID" 2>/dev/null || true
    WS_DRIVER_PID=
  fi
  if [[ -n $WS_SERVER_UP ]]; then
    wineserver -k >/dev/null 2>&1 || true
    timeout 20 wineserver -w >/dev/null 2>&1 || true
    WS_SERVER_UP=
  fi
  if [[ -n $WS_XVFB_PID ]]; then
    kill "$WS_XVFB_PID" 2>/dev/null || true
    wait "$WS_XVFB_PID" 2>/dev/null || true
    WS_XVFB_PID=
  fi
}

# Linux path to the path Wine shows a program (drive Z: is the root).
win() { local p=$1; printf 'Z:%s' "${p//\//\\}"; }

ws_start_display() {
  local n
  for n in $(seq 90 250); do
    [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && continue
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >"$WS_WORK/xvfb.log" 2>&1 &
    WS_XVFB_PID=$!
    # The display is ours once its lock names our server and it listens.
    for _ in $(seq 100); do
      [[ -e /tmp/.X11-unix/X$n && -e /tmp/.X$n-lock ]] && break
      kill -0 "$WS_XVFB_PID" 2>/dev/null || break
      sleep 0.05
    done
    if kill -0 "$WS_XVFB_PID" 2>/dev/null && [[ -e /tmp/.X11-unix/X$n ]] &&
      [[ $(tr -d ' \n' <"/tmp/.X$n-lock" 2>/dev/null) == "$WS_XVFB_PID" ]]; then
      export DISPLAY=:$n
      return 0
    fi
    wait "$WS_XVFB_PID" 2>/dev/null || true
    WS_XVFB_PID=
  done
  echo "no free X display" >&2
  return 1
}

# The full path of one of Wine's own fonts, from the folders Wine packages
# install them to.
ws_wine_font() {
  local dir
  for dir in /usr/share/wine/fonts /usr/local/share/wine/fonts \
    /opt/wine*/share/wine/fonts; do
    [[ -f $dir/$1 ]] && printf '%s\n' "$dir/$1" && return 0
  done
  return 1
}

# ws_start_wine [desktop]: a new prefix; with "desktop", a virtual desktop
# (activation after a modal box needs it when there is no window manager).
# A crashing program must not wait for a debugger.
ws_start_wine() {
  WS_SERVER_UP=1
  timeout 180 wineboot -i >"$WS_WORK/wineboot.log" 2>&1 || {
    echo "wineboot failed, see $WS_WORK/wineboot.log" >&2
    return 1
  }
  # Debian's Wine misses the folder of its own fonts; without Marlett the
  # caption buttons show letters ("r" for the close box). Named with its
  # full path, the font is loaded from where the package put it.
  local marlett
  if marlett=$(ws_wine_font marlett.ttf); then
    marlett=$(win "$marlett")
  else
    echo "warning: Wine's marlett.ttf not found; close boxes show an \"r\"" >&2
  fi
  {
    printf '%s\n' 'REGEDIT4' ''
    if [[ ${1:-} == desktop ]]; then
      printf '%s\n' '[HKEY_CURRENT_USER\Software\Wine\Explorer]' \
        '"Desktop"="Default"' '' \
        '[HKEY_CURRENT_USER\Software\Wine\Explorer\Desktops]' \
        '"Default"="1024x768"' ''
    fi
    printf '%s\n' \
      '[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\AeDebug]' \
      '"Debugger"="C:\\no-such-debugger.exe %ld %ld"' '"Auto"="1"' ''
    if [[ -n $marlett ]]; then
      printf '%s\n' \
        '[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\Fonts]' \
        "\"Marlett (TrueType)\"=\"${marlett//\\/\\\\}\"" ''
    fi
  } | sed 's/$/\r/' >"$WS_WORK/setup.reg"
  # Under load a Wine process sometimes dies in Wine's own start-up; the
  # import is the same when made again.
  local attempt
  for attempt in 1 2 3; do
    timeout 60 wine regedit /S "$(win "$WS_WORK/setup.reg")" \
      >"$WS_WORK/regedit.log" 2>&1 && break
    ((attempt < 3)) || {
      echo "regedit failed" >&2
      return 1
    }
  done
  # Restart so the desktop is made anew with these settings, then keep one
  # server for the whole run.
  wineserver -k >/dev/null 2>&1 || true
  timeout 20 wineserver -w >/dev/null 2>&1 || true
  wineserver -p >/dev/null 2>&1
}

# ws_winrect_build OUT.exe: the window-geometry helper, built when missing
# or older than its source.
ws_winrect_build() {
  local out=$1 src
  src=$(dirname "${BASH_SOURCE[0]}")/winrect.cpp
  [[ -f $out && $out -nt $src ]] && return 0
  mkdir -p "$(dirname "$out")"
  x86_64-w64-mingw32-g++ -std=c++20 -O2 -static -Wall -Wextra -o "$out" "$src" \
    -lgdi32
}

# ws_drive SCENARIO RESULT [VAR=VALUE...]: starts the driver in the
# background; its output goes to files, never a pipe.
ws_drive() {
  local scenario=$1 result=$2
  shift 2
  env "$@" timeout 300 wine "$WS_DRIVER" "$(win "$scenario")" \
    "$(win "$result")" >"$result.out" 2>&1 &
  WS_DRIVER_PID=$!
}

# Scenario lines asking for a screenshot NAME of the dialog CAPTION: the
# driver writes a request file and waits until the shot is taken.
# shot_lines NAME  (prints the two driver commands)
shot_lines() {
  echo "touch $(win "$WS_WORK/shots/$1.request")"
  echo "wait-file $(win "$WS_WORK/shots/$1.taken")"
}

# ws_serve_shots OUTDIR NAME=CAPTION...: while the driver runs, takes each
# requested shot, cut to the dialog with that caption, as OUTDIR/NAME.png.
# Returns the driver's exit code.
ws_serve_shots() {
  local outdir=$1
  shift
  local -A caption=()
  local pair name geometry rc=0
  for pair in "$@"; do caption[${pair%%=*}]=${pair#*=}; done
  mkdir -p "$WS_WORK/shots" "$outdir"
  local end=$((SECONDS + 300))
  while kill -0 "$WS_DRIVER_PID" 2>/dev/null && ((SECONDS < end)); do
    for name in "${!caption[@]}"; do
      [[ -e $WS_WORK/shots/$name.request && ! -e $WS_WORK/shots/$name.taken ]] ||
        continue
      geometry=
      if timeout 30 wine "$WS_WINRECT" "${caption[$name]}" \
        "$(win "$WS_WORK/shots/$name.rect")" >"$WS_WORK/shots/$name.out" 2>&1; then
        geometry=$(tr -d '\r\n' <"$WS_WORK/shots/$name.rect")
      else
        echo "warning: no window '${caption[$name]}' found; shot not cut" >&2
      fi
      if [[ -n $geometry ]]; then
        import -window root -crop "$geometry" +repage "$outdir/$name.png"
      else
        import -window root "$outdir/$name.png"
      fi
      : >"$WS_WORK/shots/$name.taken"
    done
    sleep 0.1
  done
  wait "$WS_DRIVER_PID" || rc=$?
  WS_DRIVER_PID=
  return "$rc"
}
