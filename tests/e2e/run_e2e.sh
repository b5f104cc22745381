#!/usr/bin/env bash
# End-to-end tests of veltrana-upgrade.exe under Wine, on a private X display
# and a private Wine prefix. Usage: run_e2e.sh [BUILD_DIR] [SCENARIO...]
# Set E2E_KEEP=1 to keep the work folder; it is always kept after a failure.
set -u

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build/windows}
shift $(($# > 0 ? 1 : 0))
ONLY=("$@")
APP=$BUILD/veltrana-upgrade.exe
DRIVER=$BUILD/tests/e2e/e2e-driver.exe
INSTALLER=$BUILD/tests/e2e/fake-installer.exe
for f in "$APP" "$DRIVER" "$INSTALLER"; do
  [[ -f $f ]] && continue
  echo "missing $f (build the windows preset)"
  echo "0 passed, 1 failed"
  exit 1
done

WORK=$(mktemp -d /tmp/veltrana-e2e.XXXXXX)
export TMPDIR=$WORK/tmp WINEPREFIX=$WORK/prefix WINEDEBUG=-all
unset WINEARCH
mkdir -p "$TMPDIR"
XVFB_PID=
SERVER_UP=
PASSED=0
FAILED=0
FAILED_NAMES=()

cleanup() {
  if [[ -n $SERVER_UP ]]; then
    wineserver -k >/dev/null 2>&1
    timeout 20 wineserver -w >/dev/null 2>&1
  fi
  if [[ -n $XVFB_PID ]]; then
    kill "$XVFB_PID" 2>/dev/null
    wait "$XVFB_PID" 2>/dev/null
  fi
  if ((FAILED == 0)) && [[ -z ${E2E_KEEP:-} ]]; then
    rm -rf "$WORK"
  else
    echo "work folder kept: $WORK"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Linux path to the path Wine shows the program (drive Z: is the root).
win() { local p=$1; printf 'Z:%s' "${p//\//\\}"; }
# Windows text-mode line ends.
crlf() { perl -pe 's/\n/\r\n/g'; }

start_display() {
  local n
  for n in $(seq 90 250); do
    [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && continue
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
    XVFB_PID=$!
    # The display is ours once its lock names our server and it listens.
    for _ in $(seq 100); do
      [[ -e /tmp/.X11-unix/X$n && -e /tmp/.X$n-lock ]] && break
      kill -0 "$XVFB_PID" 2>/dev/null || break
      sleep 0.05
    done
    if kill -0 "$XVFB_PID" 2>/dev/null && [[ -e /tmp/.X11-unix/X$n ]] &&
      [[ $(tr -d ' \n' <"/tmp/.X$n-lock" 2>/dev/null) == "$XVFB_PID" ]]; then
      export DISPLAY=:$n
      return 0
    fi
    wait "$XVFB_PID" 2>/dev/null
    XVFB_PID=
  done
  echo "no free X display"
  return 1
}

start_wine() {
  SERVER_UP=1
  timeout 180 wineboot -i >"$WORK/wineboot.log" 2>&1 || {
    echo "wineboot failed"
    return 1
  }
  # Activation after a modal box only works inside a virtual desktop; a
  # crashing program must not wait for a debugger.
  printf '%s\n' 'REGEDIT4' '' \
    '[HKEY_CURRENT_USER\Software\Wine\Explorer]' '"Desktop"="Default"' '' \
    '[HKEY_CURRENT_USER\Software\Wine\Explorer\Desktops]' \
    '"Default"="1024x768"' '' \
    '[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\AeDebug]' \
    '"Debugger"="C:\\no-such-debugger.exe %ld %ld"' '"Auto"="1"' '' |
    crlf >"$WORK/setup.reg"
  timeout 60 wine regedit /S "$(win "$WORK/setup.reg")" >"$WORK/regedit.log" 2>&1 || {
    echo "regedit failed"
    return 1
  }
  # Restart so the desktop is created anew with the settings above, then
  # keep one server for the whole run.
  wineserver -k >/dev/null 2>&1
  timeout 20 wineserver -w >/dev/null 2>&1
  wineserver -p >/dev/null 2>&1
}

# ---- fixtures ---------------------------------------------------------------

E9=$'\xe9'
# fixture NAME: an installed engine (english, version 150) and a package with
# that language and an empty script.
fixture() {
  S=$WORK/s/$1
  ENG=$S/eng
  PKG=$S/pkg
  WIZ=$ENG/Partition/Dms/Wizard
  E=$(win "$ENG")
  P=$(win "$PKG")
  mkdir -p "$WIZ/Models" "$WIZ/english" "$PKG/Dms/Wizard/english"
  printf 'engine\r\n' >"$ENG/tavo.exe"
  printf 'english\r\n' >"$WIZ/Models/lang.ndx"
  printf 'version 150\r\n' >"$WIZ/veltrana.ver"
  : >"$PKG/setup.ini"
  SCRIPT=$S/scenario.txt
  register >"$SCRIPT"
}

# The engine's open command, as its own setup registers it.
register() {
  echo 'reg-del tavo_file'
  echo 'reg-del tvm_auto_file'
  echo "reg-set tavo_file\\shell\\open\\command \"$E\\tavo.exe\" \"%1\""
}

# installer CONFIG_LINE...: the fake engine installer as Engine\setup.exe.
installer() {
  mkdir -p "$PKG/Engine"
  cp "$INSTALLER" "$PKG/Engine/setup.exe"
  printf '%s\n' "$@" | crlf >"$PKG/Engine/setup.cfg"
}

# Scenario commands for the driver, appended to the scenario file.
say() { printf '%s\n' "$@" >>"$SCRIPT"; }
start_app() { say "start $(win "$APP") $P" 'wait-window'; }

# The log lines every start that finds the engine writes first.
log_dirs() {
  printf '%s\n' "R${E9}pertoire d'installation de Tavo '$E'" \
    "R${E9}pertoire de source de l'update '$P'"
}
log_head() {
  log_dirs
  printf '%s\n' 'Language found in lang.ndx : english'
}
log_ready() {
  log_head
  printf '%s\n' 'Veltrana version found : 150' 'Installation ready'
}

# ---- checks -----------------------------------------------------------------

SC_OK=1
fail() {
  echo "    FAIL: $*"
  SC_OK=
}

# drive [VAR=VALUE...]: play the scenario file; the environment picks the
# interface language.
drive() {
  local rc=0
  env LC_ALL=en_US.UTF-8 "$@" timeout 120 wine "$DRIVER" "$(win "$SCRIPT")" \
    "$(win "$S/result.txt")" >"$S/driver.out" 2>&1 || rc=$?
  if ((rc != 0)); then
    fail "driver exit code $rc, see $S/result.txt"
    grep -a -B3 'FAIL' "$S/result.txt" 2>/dev/null | sed 's/^/      /'
    import -window root "$S/screen.png" 2>/dev/null
  fi
}

# expect_bytes FILE: FILE holds exactly the bytes given on standard input.
expect_bytes() {
  local file=$1
  cat >"$file.expected"
  if [[ ! -f $file ]]; then
    fail "missing $file"
  elif ! cmp -s "$file" "$file.expected"; then
    fail "unexpected content of $file:"
    diff <(cat -A "$file.expected") <(cat -A "$file") | head -20 |
      sed 's/^/      /'
  fi
}
# expect_lines FILE LINE...: FILE holds these lines with CR LF ends.
expect_lines() {
  local file=$1
  shift
  printf '%s\n' "$@" | crlf | expect_bytes "$file"
}
expect_log() { crlf | expect_bytes "$PKG/instal.log"; }
expect_absent() { [[ ! -e $1 ]] || fail "$1 should not exist"; }

# ---- scenarios --------------------------------------------------------------

# A clean start, then the program ends by Exit, Escape or its close box.
ready_ending() {
  local how=$1
  fixture "ready-$how"
  start_app
  say 'expect-caption Veltrana Upgrade to 1.51' 'wait-status Ready' \
    'expect-proceed enabled'
  case $how in
    exit) say 'click 1011' ;;
    escape) say 'escape' ;;
    close) say 'close' ;;
  esac
  say 'wait-exit 0'
  drive
  { log_ready; printf '%s\n' 'Files copied : 0' 'Exit Requested'; } | expect_log
}
sc_ready_exit() { ready_ending exit; }
sc_ready_escape() { ready_ending escape; }
sc_ready_close() { ready_ending close; }

# Without a registered engine no log is written, not even by About and Exit.
sc_not_registered() {
  fixture not-registered
  sed -i '/^reg-set/d' "$SCRIPT"
  printf 'earlier run\r\n' >"$PKG/instal.log"
  cp "$PKG/instal.log" "$S/old.log"
  start_app
  say 'wait-status Initialisation Failed. Unable to find Tavo path' \
    'expect-proceed disabled' 'click 1010' 'wait-about' 'click 1' \
    'wait-about-closed' 'click 1011' 'wait-exit 0'
  drive
  expect_bytes "$PKG/instal.log" <"$S/old.log"
}

# A start-up check fails: its status, Proceed disabled, the log up to the
# check, then the closing lines of Exit.
startup_failure() {
  local name=$1
  fixture "$name"
  local status='Initialisation Failed. Veltrana not properly installed'
  local lines=()
  case $name in
    no-lang-index)
      rm "$WIZ/Models/lang.ndx"
      lines=('lang.ndx not found') ;;
    empty-lang-index)
      printf ' \t\r\n' >"$WIZ/Models/lang.ndx"
      lines=('Bad lang.ndx') ;;
    lang-unavailable)
      printf 'italian\r\nenglish\r\n' >"$WIZ/Models/lang.ndx"
      status='Language not available in this upgrade'
      lines=('Language found in lang.ndx : italian'
        'Language italian not available') ;;
    no-version-file)
      rm "$WIZ/veltrana.ver"
      lines=('Language found in lang.ndx : english' 'veltrana.ver not found') ;;
    bad-version)
      printf 'Version 150\r\nversion -3\r\n' >"$WIZ/veltrana.ver"
      lines=('Language found in lang.ndx : english' 'Bad version number : 0') ;;
    no-script)
      rm "$PKG/setup.ini"
      status='Could not find Setup script file (setup.ini)'
      lines=('Language found in lang.ndx : english'
        'Veltrana version found : 150' 'Script not found') ;;
  esac
  start_app
  say "wait-status $status" 'expect-proceed disabled' 'click 1011' \
    'wait-exit 0'
  drive
  {
    log_dirs
    printf '%s\n' "${lines[@]}" 'Files copied : 0' 'Exit Requested'
  } | expect_log
}
sc_startup_failures() {
  local name
  for name in no-lang-index empty-lang-index lang-unavailable \
    no-version-file bad-version no-script; do
    startup_failure "$name"
  done
}

# The engine registered under the second file type only is found as well.
sc_second_file_type() {
  fixture second-file-type
  sed -i 's/^reg-set tavo_file/reg-set tvm_auto_file/' "$SCRIPT"
  start_app
  say 'wait-status Ready' 'click 1011' 'wait-exit 0'
  drive
  { log_ready; printf '%s\n' 'Files copied : 0' 'Exit Requested'; } | expect_log
}

# Already upgraded: Proceed stays disabled and ignores a real click; the
# About click after it shows that the input got through.
sc_version_ok() {
  fixture version-ok
  printf 'version 120\r\nversion 151\r\nversion 140\r\n' >"$WIZ/veltrana.ver"
  start_app
  say 'wait-status Installed version already ok' 'expect-proceed disabled' \
    'click 1006' 'click 1010' 'wait-about' 'escape' 'wait-about-closed' \
    'wait-status Installed version already ok' 'click 1011' 'wait-exit 0'
  drive
  {
    log_head
    printf '%s\n' 'Veltrana version already ok : version found : 151' \
      'About Requested' 'Files copied : 0' 'Exit Requested'
  } | expect_log
}

# The About box closes by OK, Escape and its close box; each time the main
# window takes input again.
sc_about() {
  fixture about
  start_app
  say 'wait-status Ready'
  local how
  for how in 'click 1' 'escape' 'close'; do
    say 'click 1010' 'wait-about' "$how" 'wait-about-closed'
  done
  say 'expect-proceed enabled' 'click 1011' 'wait-exit 0'
  drive
  {
    log_ready
    printf '%s\n' 'About Requested' 'About Requested' 'About Requested' \
      'Files copied : 0' 'Exit Requested'
  } | expect_log
}

# Interface language: caption, Ready and Done in the user's language; the
# log's fixed texts stay the same, its closing line repeats the status.
language() {
  local locale=$1 caption=$2 ready=$3 done=$4
  fixture "lang-$locale"
  start_app
  say "expect-caption $caption" "wait-status $ready" 'click 1006' \
    "wait-status $done" 'expect-proceed disabled' 'click 1011' 'wait-exit 0'
  drive "LC_ALL=$locale"
  {
    log_ready
    printf '%s\n' 'Proceed !!!' 'ProcessScriptFile: lastError = 126' \
      "ProcessScriptFile: $done" 'Files copied : 0' 'Exit Requested'
  } | expect_log
}
sc_lang_fr() {
  language fr_FR.UTF-8 $'Mise \xe0 jour Veltrana 1.51' $'Pr\xeat' \
    $'Termin\xe9'
}
sc_lang_it() {
  language it_IT.UTF-8 'Aggiornamento Veltrana 1.51' 'Pronto' 'Fatto'
}

# A complete upgrade with every command that does work, then a second start.
sc_upgrade() {
  fixture upgrade
  mkdir -p "$WIZ/Menu/english" "$PKG/Dms/Extra"
  printf 'menu\r\n' >"$WIZ/Menu/english/m.txt"
  printf 'update 1.40\r\n' >"$ENG/vorx.ini"
  printf 'readme\r\n' >"$PKG/readme.txt"
  printf 'extra\r\n' >"$PKG/Dms/Extra/e1.txt"
  printf 'guide\r\n' >"$PKG/Dms/Wizard/english/guide.hlp"
  printf 'wizard\r\n' >"$PKG/Dms/Wizard/english/w1.txt"
  installer "append $E\\vorx.ini update 1.60"
  printf '%s\r\n' 'Copy readme.txt' 'Copy Dms\*' 'CopyLang .hlp' \
    'TavoInstall Engine\setup.exe 1.51' 'MoveMenu  RenameLang w1.txt' \
    'w2.txt SetVer' >"$PKG/setup.ini"
  start_app
  say 'wait-status Ready' 'click 1006' 'wait-status Done' \
    'expect-proceed disabled' 'click 1011' 'wait-exit 0'
  drive
  local ps="$P\\Dms\\Wizard\\english" pe="$E\\Partition\\Dms\\Wizard\\english"
  {
    log_ready
    printf '%s\n' 'Proceed !!!' \
      "copy file $P\\readme.txt to $E\\Partition\\readme.txt" \
      "make directory $E\\Partition\\Dms\\Extra" \
      "copy file $P\\Dms\\Extra\\e1.txt to $E\\Partition\\Dms\\Extra\\e1.txt" \
      "copy file $ps\\guide.hlp to $pe\\guide.hlp" \
      "copy file $ps\\w1.txt to $pe\\w1.txt" \
      "copy file $ps\\guide.hlp to $pe\\guide.hlp" \
      'begin exec Engine\setup.exe' 'end exec Engine\setup.exe' \
      'Tavo Engine updated' 'ProcessScriptFile: lastError = 126' \
      'ProcessScriptFile: Done' 'Files copied : 5' 'Exit Requested'
  } | expect_log
  expect_lines "$PKG/Engine/setup.ran" 'nil' "$P\\Engine"
  expect_lines "$ENG/vorx.ini" 'update 1.40' 'update 1.60'
  expect_lines "$WIZ/veltrana.ver" 'version 150' 'version 151' \
    'name Veltrana\ v.\ 1.51'
  expect_lines "$ENG/Partition/readme.txt" 'readme'
  expect_lines "$ENG/Partition/Dms/Extra/e1.txt" 'extra'
  expect_lines "$WIZ/english/guide.hlp" 'guide'
  expect_lines "$WIZ/english/w2.txt" 'wizard'
  expect_absent "$WIZ/english/w1.txt"
  expect_lines "$WIZ/english/Menu/m.txt" 'menu'
  expect_absent "$WIZ/Menu/english"

  # The next start finds the version just recorded.
  register >"$SCRIPT"
  start_app
  say 'wait-status Installed version already ok' 'expect-proceed disabled' \
    'click 1011' 'wait-exit 0'
  drive
  {
    log_head
    printf '%s\n' 'Veltrana version already ok : version found : 151' \
      'Files copied : 0' 'Exit Requested'
  } | expect_log
}

# A copy into a missing folder fails with the system's text in the log.
sc_copy_fails() {
  fixture copy-fails
  mkdir -p "$PKG/Docs"
  printf 'doc\r\n' >"$PKG/Docs/a.txt"
  printf 'Copy Docs\\a.txt\r\nSetVer\r\n' >"$PKG/setup.ini"
  say "syserr 3 $(win "$S/sys3.txt")"
  start_app
  say 'wait-status Ready' 'click 1006' \
    'wait-status Could not copy file Copy Docs\a.txt ' 'click 1011' \
    'wait-exit 0'
  drive
  local sys3=
  IFS= read -r -d '' sys3 <"$S/sys3.txt"
  [[ -n $sys3 ]] || fail 'no system text for code 3'
  {
    log_ready
    printf '%s\n' 'Proceed !!!' \
      "failed copy file $P\\Docs\\a.txt to $E\\Partition\\Docs\\a.txt - unknown error - system returns $sys3" \
      'ProcessScriptFile: lastError = 123' \
      'ProcessScriptFile: Could not copy file Copy Docs\a.txt ' \
      'Files copied : 0' 'Exit Requested'
  } | expect_log
  expect_lines "$WIZ/veltrana.ver" 'version 150'
}

# The engine installer fails, or leaves the engine too old.
installer_outcome() {
  local name=$1 config=$2 status=$3 id=$4
  shift 4
  fixture "$name"
  printf 'update 1.40\r\n' >"$ENG/vorx.ini"
  installer "$config"
  printf 'TavoInstall Engine\\setup.exe 1.51 SetVer\r\n' >"$PKG/setup.ini"
  start_app
  say 'wait-status Ready' 'click 1006' "wait-status $status" 'click 1011' \
    'wait-exit 0'
  drive
  {
    log_ready
    printf '%s\n' 'Proceed !!!' 'begin exec Engine\setup.exe' "$@" \
      "ProcessScriptFile: lastError = $id" "ProcessScriptFile: $status" \
      'Files copied : 0' 'Exit Requested'
  } | expect_log
  expect_lines "$PKG/Engine/setup.ran" 'nil' "$P\\Engine"
  expect_lines "$WIZ/veltrana.ver" 'version 150'
}
sc_installer_fails() {
  installer_outcome installer-fails 'exit 1' \
    'Cannot execute external program  TavoInstall Engine\setup.exe 1.51' 125
}
sc_installer_crashes() {
  installer_outcome installer-crashes 'crash' \
    'Cannot execute external program  TavoInstall Engine\setup.exe 1.51' 125
}
sc_engine_too_old() {
  installer_outcome engine-too-old "append $E\\vorx.ini update 1.5" \
    'The Tavo Engine was not properly updated TavoInstall Engine\setup.exe 1.51' \
    130 'end exec Engine\setup.exe'
}

# Exit pressed while the installer runs: the run goes on to its end, its
# lines after Exit are dropped, and the program ends with 0.
sc_exit_during_run() {
  fixture exit-during-run
  printf 'update 1.60\r\n' >"$ENG/vorx.ini"
  installer "wait-for $P\\go"
  printf 'TavoInstall Engine\\setup.exe 1.51\r\nSetVer\r\n' >"$PKG/setup.ini"
  start_app
  say 'wait-status Ready' 'click 1006' "wait-file $P\\Engine\\setup.ran" \
    'expect-busy' 'click 1011' "touch $P\\go" 'wait-exit 0'
  drive
  {
    log_ready
    printf '%s\n' 'Proceed !!!' 'begin exec Engine\setup.exe' \
      'end exec Engine\setup.exe' 'Tavo Engine updated' 'Files copied : 0' \
      'Exit Requested'
  } | expect_log
  expect_lines "$WIZ/veltrana.ver" 'version 150' 'version 151' \
    'name Veltrana\ v.\ 1.51'
}

SCENARIOS=(ready_exit ready_escape ready_close not_registered startup_failures
  second_file_type version_ok about lang_fr lang_it upgrade copy_fails
  installer_fails installer_crashes engine_too_old exit_during_run)

# ---- run --------------------------------------------------------------------

T0=$SECONDS
if ! start_display || ! start_wine; then
  FAILED=1
  echo "0 passed, 1 failed"
  exit 1
fi
echo "wine ready in $((SECONDS - T0)) s (display $DISPLAY, $WORK)"
for name in "${SCENARIOS[@]}"; do
  if ((${#ONLY[@]})) && [[ " ${ONLY[*]} " != *" $name "* ]]; then continue; fi
  SC_OK=1
  t=$SECONDS
  "sc_$name"
  if [[ -n $SC_OK ]]; then
    PASSED=$((PASSED + 1))
    echo "pass $name ($((SECONDS - t)) s)"
  else
    FAILED=$((FAILED + 1))
    FAILED_NAMES+=("$name")
    echo "FAIL $name ($((SECONDS - t)) s)"
  fi
done
echo "total $((SECONDS - T0)) s"
((FAILED == 0)) || echo "failed: ${FAILED_NAMES[*]}"
echo "$PASSED passed, $FAILED failed"
((FAILED == 0))
