#!/usr/bin/env bash
# End-to-end tests of veltrana-upgrade.exe under Wine, on a private X display
# and a private Wine prefix. Usage: run_e2e.sh [BUILD_DIR] [SCENARIO...]
# Set E2E_KEEP=1 to keep the work folder; it is always kept after a failure.
set -u

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build/windows}" 2>/dev/null && pwd || echo "${1:-}")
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

# The private display and Wine prefix, as the demo makes them.
source "$ROOT/tools/wine-session.sh"
WORK=$(mktemp -d /tmp/veltrana-e2e.XXXXXX)
ws_init "$WORK"
# Unprivileged Wine for read-only files: its own prefix and server.
UWORK=$WORK/u
USER_UP=
PASSED=0
FAILED=0
FAILED_NAMES=()

cleanup() {
  stop_wine
  ws_cleanup
  if ((FAILED == 0)) && [[ -z ${E2E_KEEP:-} ]]; then
    rm -rf "$WORK"
  else
    echo "work folder kept: $WORK"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# UTF-8 to the program's single bytes (Windows-1252).
ansi() { iconv -f UTF-8 -t CP1252; }
# Windows text-mode line ends.
crlf() { perl -pe 's/\n/\r\n/g'; }

as_user() {
  setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$UWORK" \
    TMPDIR="$UWORK/tmp" WINEPREFIX="$UWORK/prefix" "$@"
}

# The unprivileged prefix, made on first use (about 5 s).
start_user_wine() {
  [[ -n $USER_UP ]] && return 0
  USER_UP=1
  chmod 711 "$WORK"
  mkdir -p "$UWORK/tmp" "$UWORK/s"
  cp "$WORK/setup.reg" "$UWORK/setup.reg"
  chown -R 65534:65534 "$UWORK"
  as_user timeout 180 wineboot -i >"$UWORK/wineboot.log" 2>&1 &&
    as_user timeout 60 wine regedit /S "$(win "$UWORK/setup.reg")" \
      >"$UWORK/regedit.log" 2>&1 || {
    USER_UP=failed
    return 1
  }
  as_user wineserver -k >/dev/null 2>&1
  as_user timeout 20 wineserver -w >/dev/null 2>&1
  as_user wineserver -p >/dev/null 2>&1
}

stop_wine() {
  if [[ -n $WS_SERVER_UP ]]; then
    wineserver -k >/dev/null 2>&1
    timeout 20 wineserver -w >/dev/null 2>&1
    WS_SERVER_UP=
  fi
  if [[ -n $USER_UP ]]; then
    as_user wineserver -k >/dev/null 2>&1
    as_user timeout 20 wineserver -w >/dev/null 2>&1
    USER_UP=
  fi
}

# Processes of this run's prefixes, one line each; with "tests", only those
# that are not Wine's own background services.
our_processes() {
  local f pid cmd
  for f in $(grep -l -z -x -e "WINEPREFIX=$WORK/prefix" \
    -e "WINEPREFIX=$UWORK/prefix" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${f#/proc/}
    pid=${pid%/environ}
    [[ $pid == "$WS_XVFB_PID" ]] && continue
    cmd=$(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline") || continue
    [[ -n $cmd ]] || continue
    if [[ ${1:-} == tests ]]; then
      case $cmd in
        *wineserver* | *'\services.exe'* | *'\explorer.exe'* | \
          *'\winedevice.exe'* | *'\plugplay.exe'* | *'\svchost.exe'* | \
          *'\rpcss.exe'*) continue ;;
      esac
    fi
    echo "$pid $cmd"
  done
}

# Every program a scenario started has ended (within a few seconds).
expect_no_leftovers() {
  local left
  for _ in $(seq 50); do
    left=$(our_processes tests)
    [[ -z $left ]] && return 0
    sleep 0.1
  done
  fail "processes left behind:"
  sed 's/^/      /' <<<"$left"
}

# ---- fixtures ---------------------------------------------------------------

E9=$'\xe9'
# fixture NAME [ENGINE PACKAGE]: an installed engine (english, version 150)
# and a package with that language and an empty script, below $SROOT.
SROOT=$WORK/s
fixture() {
  S=$SROOT/$1
  ENG=$S/${2:-eng}
  PKG=$S/${3:-pkg}
  WIZ=$ENG/Partition/Dms/Wizard
  E=$(win "$ENG" | ansi)
  P=$(win "$PKG" | ansi)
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

# installer CONFIG_LINE...: the fake engine installer as Engine\setup.exe;
# installer_in DIR CONFIG_LINE...: as DIR\setup.exe.
installer() { installer_in Engine "$@"; }
installer_in() {
  mkdir -p "$PKG/$1"
  cp "$INSTALLER" "$PKG/$1/setup.exe"
  printf '%s\n' "${@:2}" | crlf >"$PKG/$1/setup.cfg"
}
# script WORD...: the package's setup.ini, one word a line.
script() { printf '%s\r\n' "$@" >"$PKG/setup.ini"; }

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
# interface language. RUNAS=(as_user) runs it unprivileged.
RUNAS=()
drive() {
  local rc attempt
  # Under load Wine sometimes ends a new process in its own start-up (exit
  # code 1, before the driver opened its result file): nothing ran, so the
  # driver is started again.
  for attempt in 1 2 3; do
    rc=0
    rm -f "$S/result.txt"
    "${RUNAS[@]}" env LC_ALL=en_US.UTF-8 "$@" timeout 120 wine "$DRIVER" \
      "$(win "$SCRIPT")" "$(win "$S/result.txt")" >"$S/driver.out" 2>&1 || rc=$?
    ((rc == 1)) && [[ ! -e $S/result.txt ]] || break
    mv "$S/driver.out" "$S/driver-died-$attempt.out"
    echo "    note: the driver died in Wine's start-up, started again"
  done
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

# snapshot: checksums of every file of the engine and the package now;
# expect_kept [PATH...]: each of them is still there and unchanged, except
# the PATHs (relative to $S) that the scenario's script replaces or moves.
snapshot() {
  (cd "$S" && find "${ENG#"$S"/}" "${PKG#"$S"/}" -type f -print0 |
    LC_ALL=C sort -z | xargs -0 -r md5sum) >"$S/before.md5"
}
expect_kept() {
  local allowed=$S/allowed.txt bad
  local path
  for path in "$@"; do
    printf '%s: FAILED\n%s: FAILED open or read\n' "$path" "$path"
  done >"$allowed"
  bad=$(cd "$S" && md5sum -c --quiet before.md5 2>/dev/null |
    grep -v -x -F -f "$allowed")
  [[ -z $bad ]] || {
    fail 'files lost or changed:'
    sed 's/^/      /' <<<"$bad" | head -10
  }
}
# expect_log_tail LINE...: the log ends with these lines.
expect_log_tail() {
  local want got
  want=$(printf '%s\n' "$@" | crlf | od -An -c)
  got=$(tail -n "$#" "$PKG/instal.log" 2>/dev/null | od -An -c)
  [[ $want == "$got" ]] || {
    fail "log of $S does not end with:"
    printf '      %s\n' "$@"
  }
}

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

# ---- interface languages ----------------------------------------------------

# The catalogue as the user must read it, by language and message id.
declare -A MSG
msg() {
  MSG[en:$1]=$2
  MSG[fr:$1]=$(printf '%s' "$3" | ansi)
  MSG[it:$1]=$(printf '%s' "$4" | ansi)
}
msg 103 'Veltrana Upgrade to 1.51' 'Mise à jour Veltrana 1.51' \
  'Aggiornamento Veltrana 1.51'
msg 111 'Initialisation Failed. Unable to find Tavo path' \
  "Echec de l'initialisation. Impossible de trouver le répertoire d'installation de Tavo." \
  'Inizializzazione Fallita. Impossibile trovare il percorso Tavo'
msg 112 'Initialisation Failed. Veltrana not properly installed' \
  "Echec de l'iinitialisation. Veltrana n'est pas installé correctement." \
  'Inizializzazione Fallita. Veltrana non installato correttamente'
msg 113 'Could not find Setup script file (setup.ini)' \
  "Impossible de trouver le script d'installation (setup.ini)" \
  'Impossibile trovare il file script di Setup (setup.ini)'
msg 115 'Ready' 'Prêt' 'Pronto'
msg 117 'Creating directory' 'Création de répertoire' 'Creazione directory'
msg 119 'Done' 'Terminé' 'Fatto'
msg 120 'Unknown command' 'Commande inconnue' 'Comando sconosciuto'
msg 121 'Invalid number of arguments' "Nombre d'arguments invalide" \
  'Numero di argomenti non valido'
msg 122 'Copying file' 'Copie de fichier' 'Copia file'
msg 123 'Could not copy file' 'Impossible de copier le fichier' \
  'Impossibile copiare file'
msg 124 'Installed version already ok' 'Version installée déjà correcte' \
  'La versione installata è già aggirnata'
msg 125 'Cannot execute external program ' \
  "Impossible d'exécuter le programme externe" \
  'Impossibile eseguire programma esterno'
msg 127 'Unable to set new version number' \
  'Impossible de mettre à jour le numéro de version' \
  'Impossibile impostare il nuovo numero di versione'
msg 128 'Cannot move or rename file or folder' \
  'Impossible de déplacer ou renommer le répertoire ou le fichier' \
  'Impossibile spostare o rinominare file o cartella'
msg 129 'Language not available in this upgrade' \
  'Langue non disponible dans cette mise à jour' \
  'Lingua non disponibile in questo aggiornamento'
msg 130 'The Tavo Engine was not properly updated' \
  "Le Tavo Engine n'a pas été correctement mis à jour" \
  'Il Tavo Engine non è stato aggiornato'

# Every start-up outcome and every final status of a run, each in one start.
LANG_CASES=(not-registered no-lang-index lang-unavailable version-ok no-script
  done unknown arguments copy installer set-version move engine progress)

# lang_case LANG CASE: the statuses of CASE in language LANG, byte for byte.
lang_case() {
  local lang=$1 name=$2 start=115 final= detail= copied=0 steps=()
  local -A locale=([en]=en_US.UTF-8 [fr]=fr_FR.UTF-8 [it]=it_IT.UTF-8)
  fixture "lang-$lang-$name"
  case $name in
    not-registered) sed -i '/^reg-set/d' "$SCRIPT" && start=111 ;;
    no-lang-index) rm "$WIZ/Models/lang.ndx" && start=112 ;;
    lang-unavailable) printf 'german\r\n' >"$WIZ/Models/lang.ndx" && start=129 ;;
    version-ok) printf 'version 151\r\n' >"$WIZ/veltrana.ver" && start=124 ;;
    no-script) rm "$PKG/setup.ini" && start=113 ;;
    done) final=119 ;;
    unknown) script Text abc && final=120 detail='Text abc ' ;;
    arguments) script Copy && final=121 detail='Copy  ' ;;
    copy)
      mkdir "$PKG/Docs" && printf 'doc\r\n' >"$PKG/Docs/a.txt"
      script Copy 'Docs\a.txt' && final=123 detail='Copy Docs\a.txt ' ;;
    installer)
      installer 'exit 1' && script TavoInstall 'Engine\setup.exe' 1.51
      final=125 detail='TavoInstall Engine\setup.exe 1.51' ;;
    set-version)
      # A folder in place of the version file: it cannot be appended to.
      script RenameLang '..\veltrana.ver' old.ver \
        RenameLang '..\Models' '..\veltrana.ver' SetVer
      final=127 detail='SetVer  ' ;;
    move) script MoveMenu && final=128 detail='MoveMenu  ' ;;
    engine)
      printf 'update 1.40\r\n' >"$ENG/vorx.ini"
      installer "append $E\\vorx.ini update 1.5"
      script TavoInstall 'Engine\setup.exe' 1.51
      final=130 detail='TavoInstall Engine\setup.exe 1.51' ;;
    progress)
      # The statuses of a step stay shown while About holds the run after it.
      printf 'update 1.60\r\n' >"$ENG/vorx.ini"
      mkdir "$PKG/Empty" && printf 'doc\r\n' >"$PKG/a.txt"
      installer "wait-for $P\\go1"
      installer_in Engine2 "wait-for $P\\go2"
      script Copy Empty TavoInstall 'Engine\setup.exe' 1.51 \
        Copy a.txt TavoInstall 'Engine2\setup.exe' 1.51
      steps=("wait-file $P\\Engine\\setup.ran" 'click 1010' "touch $P\\go1"
        wait-about "wait-status ${MSG[$lang:117]} $E\\Partition\\Empty"
        'click 1' wait-about-closed
        "wait-file $P\\Engine2\\setup.ran" 'click 1010' "touch $P\\go2"
        wait-about "wait-status ${MSG[$lang:122]} $E\\Partition\\a.txt"
        'click 1' wait-about-closed)
      final=119 copied=1 ;;
  esac
  start_app
  say "expect-caption ${MSG[$lang:103]}" "wait-status ${MSG[$lang:$start]}"
  local status=
  if [[ -n $final ]]; then
    status=${MSG[$lang:$final]}${detail:+ $detail}
    say 'click 1006' "${steps[@]}" "wait-status $status"
  fi
  say 'click 1011' 'wait-exit 0'
  drive "LC_ALL=${locale[$lang]}"
  [[ -n $final ]] || return 0
  local id=$final
  ((final == 119)) && id=126
  local tail=("ProcessScriptFile: lastError = $id" "ProcessScriptFile: $status"
    "Files copied : $copied" 'Exit Requested')
  if [[ $name == done ]]; then
    # The log's fixed texts are the same in every language.
    { log_ready; printf '%s\n' 'Proceed !!!' "${tail[@]}"; } | expect_log
  else
    expect_log_tail "${tail[@]}"
  fi
}
languages() {
  local name
  for name in "${LANG_CASES[@]}"; do lang_case "$1" "$name"; done
}
sc_statuses_en() { languages en; }
sc_statuses_fr() { languages fr; }
sc_statuses_it() { languages it; }

# ---- commands during a run --------------------------------------------------

# About pressed while the installer runs opens after that step and holds the
# run: no later command acts until the box is closed.
sc_about_during_run() {
  fixture about-during-run
  printf 'update 1.60\r\n' >"$ENG/vorx.ini"
  printf 'doc\r\n' >"$PKG/a.txt"
  installer "wait-for $P\\go"
  script TavoInstall 'Engine\setup.exe' 1.51 Copy a.txt SetVer
  start_app
  say 'wait-status Ready' 'click 1006' "wait-file $P\\Engine\\setup.ran" \
    'expect-busy' 'click 1010' "touch $P\\go" 'wait-about' \
    "expect-last-line $P\\instal.log About Requested" \
    "hold-still 600 $P\\instal.log" "expect-missing $E\\Partition\\a.txt" \
    'click 1' 'wait-about-closed' 'wait-status Done' 'click 1011' \
    'wait-exit 0'
  drive
  {
    log_ready
    printf '%s\n' 'Proceed !!!' 'begin exec Engine\setup.exe' \
      'end exec Engine\setup.exe' 'Tavo Engine updated' 'About Requested' \
      "copy file $P\\a.txt to $E\\Partition\\a.txt" \
      'ProcessScriptFile: lastError = 126' 'ProcessScriptFile: Done' \
      'Files copied : 1' 'Exit Requested'
  } | expect_log
  expect_lines "$WIZ/veltrana.ver" 'version 150' 'version 151' \
    'name Veltrana\ v.\ 1.51'
}

# Escape and the close box. The run's pump applies no dialog keys, so an
# Escape during the run does nothing; the close box acts like Exit. After
# the run both end the program.
run_ending() {
  local how=$1
  fixture "ending-$how"
  printf 'update 1.60\r\n' >"$ENG/vorx.ini"
  installer "wait-for $P\\go"
  script TavoInstall 'Engine\setup.exe' 1.51 SetVer
  start_app
  say 'wait-status Ready' 'click 1006' "wait-file $P\\Engine\\setup.ran" \
    'expect-busy'
  local run=('Proceed !!!' 'begin exec Engine\setup.exe'
    'end exec Engine\setup.exe' 'Tavo Engine updated')
  local done=('ProcessScriptFile: lastError = 126' 'ProcessScriptFile: Done')
  local end=('Files copied : 0' 'Exit Requested')
  case $how in
    escape-during)
      # The program stays open; Exit then ends it.
      say escape "touch $P\\go" 'wait-status Done' 'expect-proceed disabled' \
        "expect-last-line $P\\instal.log ProcessScriptFile: Done" 'click 1011'
      end=("${done[@]}" "${end[@]}") ;;
    close-during) say close "touch $P\\go" ;;
    escape-after | close-after)
      say "touch $P\\go" 'wait-status Done' "${how%-after}"
      end=("${done[@]}" "${end[@]}") ;;
  esac
  say 'timeout 8' 'wait-exit 0'
  drive
  { log_ready; printf '%s\n' "${run[@]}" "${end[@]}"; } | expect_log
  expect_lines "$WIZ/veltrana.ver" 'version 150' 'version 151' \
    'name Veltrana\ v.\ 1.51'
}
sc_run_endings() {
  local how
  for how in escape-during close-during escape-after close-after; do run_ending "$how"; done
}

# ---- faults -----------------------------------------------------------------

# user_fixture NAME: a fixture that the unprivileged user owns and runs, so
# that read-only files and folders act as on Windows.
user_fixture() {
  start_user_wine || {
    fail 'unprivileged Wine could not be started'
    return 1
  }
  SROOT=$UWORK/s
  RUNAS=(as_user)
  fixture "$1"
}

# A read-only package folder: no log anywhere, the same statuses and run.
sc_readonly_package() {
  user_fixture readonly-package || return
  printf 'doc\r\n' >"$PKG/a.txt"
  script Copy a.txt SetVer
  start_app
  say 'wait-status Ready' 'click 1006' 'wait-status Done' 'click 1010' \
    'wait-about' 'click 1' 'wait-about-closed' 'click 1011' 'wait-exit 0'
  chown -R 65534:65534 "$S"
  snapshot
  chmod 555 "$PKG"
  drive
  chmod 755 "$PKG"
  local logs
  logs=$(find "$UWORK" -iname instal.log)
  [[ -z $logs ]] || fail "log written: $logs"
  expect_lines "$ENG/Partition/a.txt" 'doc'
  expect_lines "$WIZ/veltrana.ver" 'version 150' 'version 151' \
    'name Veltrana\ v.\ 1.51'
  expect_kept "${WIZ#"$S"/}/veltrana.ver"
}

# Read-only files: a read-only destination is overwritten and, like the copy
# of a read-only source, left with normal attributes; a read-only version
# file cannot take the new version.
sc_readonly_files() {
  user_fixture readonly-files || return
  mkdir -p "$PKG/Docs" "$ENG/Partition/Docs"
  printf 'new a\r\n' >"$PKG/Docs/a.txt"
  printf 'new b\r\n' >"$PKG/Docs/b.txt"
  printf 'old a\r\n' >"$ENG/Partition/Docs/a.txt"
  script Copy 'Docs\*' SetVer
  local status='Unable to set new version number SetVer  ' d=$E\\Partition\\Docs
  start_app
  say 'wait-status Ready' 'click 1006' "wait-status $status" \
    "expect-attr-clear $d\\a.txt 0x7" "expect-attr-clear $d\\b.txt 0x7" \
    'click 1011' 'wait-exit 0'
  chown -R 65534:65534 "$S"
  chmod 444 "$ENG/Partition/Docs/a.txt" "$PKG/Docs/b.txt" "$WIZ/veltrana.ver"
  snapshot
  drive
  {
    log_ready
    printf '%s\n' 'Proceed !!!' \
      "copy file $P\\Docs\\a.txt to $d\\a.txt" \
      "copy file $P\\Docs\\b.txt to $d\\b.txt" 'veltrana.ver not found' \
      'ProcessScriptFile: lastError = 127' "ProcessScriptFile: $status" \
      'Files copied : 2' 'Exit Requested'
  } | expect_log
  expect_lines "$ENG/Partition/Docs/a.txt" 'new a'
  expect_lines "$ENG/Partition/Docs/b.txt" 'new b'
  local f
  for f in a b; do
    as_user test -w "$ENG/Partition/Docs/$f.txt" ||
      fail "copied $f.txt is read-only"
  done
  expect_kept "${ENG#"$S"/}/Partition/Docs/a.txt"
}

# A source file held open by another program without sharing cannot be read:
# the copy stops there with the system's text for the sharing violation.
sc_source_locked() {
  fixture source-locked
  mkdir -p "$PKG/Docs" "$ENG/Partition/Docs"
  local f
  for f in a b c; do printf 'new %s\r\n' "$f" >"$PKG/Docs/$f.txt"; done
  printf 'old b\r\n' >"$ENG/Partition/Docs/b.txt"
  script Copy 'Docs\*' SetVer
  local status='Could not copy file Copy Docs\* ' d=$E\\Partition\\Docs
  say "syserr 32 $(win "$S/sys32.txt")" "hold-open $P\\Docs\\b.txt"
  start_app
  say 'wait-status Ready' 'click 1006' "wait-status $status" 'click 1011' \
    'wait-exit 0'
  snapshot
  drive
  local sys32=
  IFS= read -r -d '' sys32 <"$S/sys32.txt"
  [[ -n $sys32 ]] || fail 'no system text for code 32'
  {
    log_ready
    printf '%s\n' 'Proceed !!!' "copy file $P\\Docs\\a.txt to $d\\a.txt" \
      "failed copy file $P\\Docs\\b.txt to $d\\b.txt - source file does not exist - system returns : $sys32" \
      'ProcessScriptFile: lastError = 123' "ProcessScriptFile: $status" \
      'Files copied : 1' 'Exit Requested'
  } | expect_log
  expect_lines "$ENG/Partition/Docs/a.txt" 'new a'
  expect_absent "$ENG/Partition/Docs/c.txt"
  expect_kept
}

# Names with Windows-1252 letters: the Linux names are UTF-8, the program
# and its log see single bytes (é is 0xE9).
sc_names_1252() {
  fixture names-1252 'Tavo é' 'Mise à jour'
  local lang=français wl=$WIZ/français pl=$PKG/Dms/Wizard/français
  mkdir -p "$wl" "$pl" "$PKG/Données/Thé"
  printf '%s\r\n' "$lang" | ansi >"$WIZ/Models/lang.ndx"
  printf 'café\r\n' | ansi >"$PKG/Données/café.txt"
  printf 'thé\r\n' | ansi >"$PKG/Données/Thé/thé.txt"
  printf 'aide\r\n' >"$pl/Aidé.htm"
  printf 'old\r\n' >"$wl/Début.wiz"
  printf '%s\r\n' Copy Données CopyLang é.htm RenameLang Début.wiz \
    Départ.wiz SetVer | ansi >"$PKG/setup.ini"
  start_app
  say 'wait-status Ready' 'click 1006' 'wait-status Done' 'click 1011' \
    'wait-exit 0'
  snapshot
  # Wine takes file names as UTF-8 only under an installed UTF-8 locale.
  drive LC_ALL=C.UTF-8
  local e p
  e=$(win "$ENG") p=$(win "$PKG")
  {
    printf '%s\n' "Répertoire d'installation de Tavo '$e'" \
      "Répertoire de source de l'update '$p'" \
      "Language found in lang.ndx : $lang" 'Veltrana version found : 150' \
      'Installation ready' 'Proceed !!!' \
      "make directory $e\\Partition\\Données" \
      "copy file $p\\Données\\café.txt to $e\\Partition\\Données\\café.txt" \
      "make directory $e\\Partition\\Données\\Thé" \
      "copy file $p\\Données\\Thé\\thé.txt to $e\\Partition\\Données\\Thé\\thé.txt" \
      "copy file $p\\Dms\\Wizard\\$lang\\Aidé.htm to $e\\Partition\\Dms\\Wizard\\$lang\\Aidé.htm" \
      'ProcessScriptFile: lastError = 126' 'ProcessScriptFile: Done' \
      'Files copied : 3' 'Exit Requested'
  } | ansi | expect_log
  grep -q $'\xe9' "$PKG/instal.log" || fail 'no byte 0xE9 in the log'
  expect_bytes "$ENG/Partition/Données/café.txt" <"$PKG/Données/café.txt"
  expect_bytes "$ENG/Partition/Données/Thé/thé.txt" \
    <"$PKG/Données/Thé/thé.txt"
  expect_lines "$wl/Aidé.htm" 'aide'
  expect_lines "$wl/Départ.wiz" 'old'
  expect_absent "$wl/Début.wiz"
  expect_kept "${wl#"$S"/}/Début.wiz" "${WIZ#"$S"/}/veltrana.ver"
}

# A package tree nested past the 260-character path limit: the folder that
# does not fit cannot be made, and the run stops there with its status.
sc_long_path() {
  fixture long-path
  local part src=$PKG/Deep dst=$E\\Partition\\Deep made=() failed=
  part=$(printf 'n%.0s' {1..40})
  mkdir -p "$src"
  printf 'first\r\n' >"$src/a.txt"
  until [[ -n $failed ]]; do
    src=$src/$part
    dst=$dst\\$part
    if ((${#dst} < 248)); then
      made+=("make directory $dst")
    elif ((${#dst} > 259)); then
      failed=$dst
    else
      fail "fixture path of ${#dst} characters is near the limit"
      return
    fi
  done
  mkdir -p "$src"
  printf 'deep\r\n' >"$src/deep.txt"
  script Copy Deep SetVer
  local status='Could not copy file Copy Deep '
  say "syserr 206 $(win "$S/sys206.txt")"
  start_app
  say 'wait-status Ready' 'click 1006' "wait-status $status" 'click 1011' \
    'wait-exit 0'
  snapshot
  drive
  local sys206=
  IFS= read -r -d '' sys206 <"$S/sys206.txt"
  [[ -n $sys206 ]] || fail 'no system text for code 206'
  {
    log_ready
    printf '%s\n' 'Proceed !!!' "make directory $E\\Partition\\Deep" \
      "copy file $P\\Deep\\a.txt to $E\\Partition\\Deep\\a.txt" "${made[@]}" \
      "failed make directory $failed - system returns $sys206" \
      'ProcessScriptFile: lastError = 123' "ProcessScriptFile: $status" \
      'Files copied : 1' 'Exit Requested'
  } | expect_log
  expect_lines "$ENG/Partition/Deep/a.txt" 'first'
  expect_lines "$WIZ/veltrana.ver" 'version 150'
  expect_kept
}

# garbage SEED COUNT: COUNT bytes of fixed pseudo-random garbage.
garbage() {
  perl -e 'srand $ARGV[0]; print map { chr int rand 256 } 1 .. $ARGV[1]' "$@"
}

# Binary garbage as the script and as the version file: the statuses of
# the rules, no crash. A version entry amid garbage still counts, up to the
# byte 0x1A that ends the file.
sc_garbage() {
  local name
  for name in script version-file version-amid; do
    fixture "garbage-$name"
    local start=Ready lines=()
    case $name in
      script) garbage 7 4096 >"$PKG/setup.ini" ;;
      version-file)
        garbage 8 4096 >"$WIZ/veltrana.ver"
        start='Initialisation Failed. Veltrana not properly installed'
        lines=('Bad version number : 0') ;;
      version-amid)
        {
          garbage 9 2048 | tr -d '\032'
          printf ' version 42 '
          garbage 10 512
          printf '\032 version 149 '
        } >"$WIZ/veltrana.ver"
        lines=('Veltrana version found : 42' 'Installation ready') ;;
    esac
    start_app
    say "wait-status $start"
    if [[ $name == script ]]; then
      say 'click 1006' 'wait-status-prefix Unknown command '
    fi
    say 'click 1011' 'wait-exit 0'
    drive
    if [[ $name == script ]]; then
      grep -a -q -x $'ProcessScriptFile: lastError = 120\r' "$PKG/instal.log" ||
        fail 'no lastError line for an unknown command'
      tail -n 3 "$PKG/instal.log" | head -n 1 |
        grep -a -q '^ProcessScriptFile: Unknown command ' ||
        fail 'no closing status line'
      expect_log_tail 'Files copied : 0' 'Exit Requested'
    else
      {
        log_head
        printf '%s\n' "${lines[@]}" 'Files copied : 0' 'Exit Requested'
      } | expect_log
    fi
  done
}

# The sample installation upgraded through the window, as a user would.
sc_sample() {
  S=$SROOT/sample
  mkdir -p "$S"
  ENG=$S/out/Tavo PKG=$S/out/Veltrana151
  WIZ=$ENG/Partition/Dms/Wizard
  E=$(win "$ENG" | ansi) P=$(win "$PKG" | ansi)
  python3 "$ROOT/sample/make_sample.py" "$S/out" \
    --installer "$BUILD/tavosetup.exe" >"$S/make.out" 2>&1 || {
    fail "make_sample.py failed: $(tail -n 1 "$S/make.out")"
    return
  }
  # The files the script's patterns select, and the engine's own.
  local pl=$PKG/Dms/Wizard/english want lib_before
  want=$(
    {
      find "$PKG/Dms/Library" "$PKG/Dms/Images" -type f
      echo "$PKG/Dms/tavo.cfg"
      find "$pl" -maxdepth 1 \( -name '*.wiz' -o -name '*.htm' \) \
        -exec find {} -type f \;
    } | wc -l
  )
  lib_before=$(find "$ENG/Partition/Dms/Library" -type f | wc -l)
  SCRIPT=$S/scenario.txt
  register >"$SCRIPT"
  start_app
  say 'wait-status Ready' 'click 1006' 'timeout 60' 'wait-status Done' \
    'timeout 20' 'click 1011' 'wait-exit 0'
  snapshot
  drive
  local log=$PKG/instal.log copies n
  copies=$(grep -a -c '^copy file ' "$log")
  n=$(grep -a -o '^Files copied : [0-9]*' "$log" | grep -o '[0-9]*$')
  [[ $n == "$copies" && $n == "$want" ]] ||
    fail "Files copied : $n, $copies copy lines, $want files selected"
  # The only failure: renaming an entry that English lacks, logged and passed.
  local failures lang_dir
  lang_dir="$(win "$ENG")\\Partition\\Dms\\Wizard\\english"
  failures=$(grep -a 'failed' "$log")
  [[ $failures == "failed rename $lang_dir\\Aide.htm to $lang_dir\\Help.htm - system returns "* &&
    $(wc -l <<<"$failures") -eq 1 ]] || {
    fail 'failed lines in the log:'
    sed 's/^/      /' <<<"$failures"
  }
  local f bad=0
  while IFS= read -r f; do
    cmp -s "$PKG/Dms/Library/$f" "$ENG/Partition/Dms/Library/$f" || bad=$((bad + 1))
  done < <(cd "$PKG/Dms/Library" && find . -type f)
  ((bad == 0)) || fail "$bad library files not copied"
  local lib_pkg lib_after
  lib_pkg=$(find "$PKG/Dms/Library" -type f | wc -l)
  lib_after=$(find "$ENG/Partition/Dms/Library" -type f | wc -l)
  ((lib_after == lib_before + lib_pkg)) ||
    fail "library holds $lib_after files, not $lib_before + $lib_pkg"
  expect_lines "$ENG/vorx.ini" '[engine]' 'name Tavo' 'update 1.40' \
    'update 1.51'
  expect_lines "$WIZ/veltrana.ver" 'version 140' 'name Veltrana\ v.\ 1.40' \
    'version 151' 'name Veltrana\ v.\ 1.51'
  for f in main tools help; do
    expect_lines "$WIZ/english/Menu/$f.mnu" "menu $f.mnu"
  done
  expect_absent "$WIZ/Menu/english"
  expect_lines "$WIZ/english/Start.bak" 'old start page'
  expect_absent "$WIZ/english/Start.old"
  expect_lines "$WIZ/english/Welcome.wiz" 'english Welcome 1.51'
  local w=${WIZ#"$S"/}
  expect_kept out/Tavo/vorx.ini "$w/veltrana.ver" "$w/english/Welcome.wiz" \
    "$w/english/Start.old" "$w/Menu/english/main.mnu" \
    "$w/Menu/english/tools.mnu" "$w/Menu/english/help.mnu"
}

SCENARIOS=(ready_exit ready_escape ready_close not_registered startup_failures
  second_file_type version_ok about upgrade copy_fails
  installer_fails installer_crashes engine_too_old exit_during_run
  statuses_en statuses_fr statuses_it about_during_run run_endings
  readonly_package readonly_files source_locked names_1252 long_path
  garbage sample)

# ---- run --------------------------------------------------------------------

T0=$SECONDS
if ! ws_start_display || ! ws_start_wine desktop; then
  FAILED=1
  echo "0 passed, 1 failed"
  exit 1
fi
echo "wine ready in $((SECONDS - T0)) s (display $DISPLAY, $WORK)"
for name in "${SCENARIOS[@]}"; do
  if ((${#ONLY[@]})) && [[ " ${ONLY[*]} " != *" $name "* ]]; then continue; fi
  SC_OK=1
  SROOT=$WORK/s
  RUNAS=()
  t=$SECONDS
  "sc_$name"
  expect_no_leftovers
  if [[ -n $SC_OK ]]; then
    PASSED=$((PASSED + 1))
    echo "pass $name ($((SECONDS - t)) s)"
  else
    FAILED=$((FAILED + 1))
    FAILED_NAMES+=("$name")
    echo "FAIL $name ($((SECONDS - t)) s)"
  fi
done
# Once the servers are stopped nothing of the run may remain.
stop_wine
for _ in $(seq 50); do
  LEFT=$(our_processes)
  [[ -z $LEFT ]] && break
  sleep 0.1
done
if [[ -n $LEFT ]]; then
  echo "FAIL processes left after the servers stopped:"
  sed 's/^/    /' <<<"$LEFT"
  FAILED=$((FAILED + 1))
  FAILED_NAMES+=(processes)
fi
echo "total $((SECONDS - T0)) s"
((FAILED == 0)) || echo "failed: ${FAILED_NAMES[*]}"
echo "$PASSED passed, $FAILED failed"
((FAILED == 0))
