"""Every start-up outcome and every final status of a run in each interface
language, byte for byte as the user must read them."""

from typing import NamedTuple

import pytest

from harness import crlf

LOCALES = {"en": "en_US.UTF-8", "fr": "fr_FR.UTF-8", "it": "it_IT.UTF-8"}

# The catalogue by message id: English, French, Italian (typos included).
CATALOGUE = {
    103: ("Veltrana Upgrade to 1.51", "Mise à jour Veltrana 1.51", "Aggiornamento Veltrana 1.51"),
    111: ("Initialisation Failed. Unable to find Tavo path",
          "Echec de l'initialisation. Impossible de trouver le répertoire d'installation de Tavo.",
          "Inizializzazione Fallita. Impossibile trovare il percorso Tavo"),
    112: ("Initialisation Failed. Veltrana not properly installed",
          "Echec de l'iinitialisation. Veltrana n'est pas installé correctement.",
          "Inizializzazione Fallita. Veltrana non installato correttamente"),
    113: ("Could not find Setup script file (setup.ini)",
          "Impossible de trouver le script d'installation (setup.ini)",
          "Impossibile trovare il file script di Setup (setup.ini)"),
    115: ("Ready", "Prêt", "Pronto"),
    117: ("Creating directory", "Création de répertoire", "Creazione directory"),
    119: ("Done", "Terminé", "Fatto"),
    120: ("Unknown command", "Commande inconnue", "Comando sconosciuto"),
    121: ("Invalid number of arguments", "Nombre d'arguments invalide",
          "Numero di argomenti non valido"),
    122: ("Copying file", "Copie de fichier", "Copia file"),
    123: ("Could not copy file", "Impossible de copier le fichier", "Impossibile copiare file"),
    124: ("Installed version already ok", "Version installée déjà correcte",
          "La versione installata è già aggirnata"),
    125: ("Cannot execute external program ", "Impossible d'exécuter le programme externe",
          "Impossibile eseguire programma esterno"),
    127: ("Unable to set new version number", "Impossible de mettre à jour le numéro de version",
          "Impossibile impostare il nuovo numero di versione"),
    128: ("Cannot move or rename file or folder",
          "Impossible de déplacer ou renommer le répertoire ou le fichier",
          "Impossibile spostare o rinominare file o cartella"),
    129: ("Language not available in this upgrade",
          "Langue non disponible dans cette mise à jour",
          "Lingua non disponibile in questo aggiornamento"),
    130: ("The Tavo Engine was not properly updated",
          "Le Tavo Engine n'a pas été correctement mis à jour",
          "Il Tavo Engine non è stato aggiornato"),
    131: ("The upgrade package is damaged:", "Le paquet de mise à jour est endommagé :",
          "Il pacchetto di aggiornamento è danneggiato:"),
    132: ("A file that the upgrade must change is in use. Close the program that uses it, "
          "then press Proceed:",
          "Un fichier que la mise à jour doit modifier est en cours d'utilisation. Fermez le "
          "programme qui l'utilise, puis cliquez sur Proceed :",
          "Un file che l'aggiornamento deve modificare è in uso. Chiudere il programma che lo "
          "utilizza, quindi premere Proceed:"),
}


def text(lang, id):
    return CATALOGUE[id][list(LOCALES).index(lang)]


class Outcome(NamedTuple):
    start: int = 115  # the status after the start
    final: int = None  # the status after Proceed; None: no run
    detail: str = ""  # the command that the final status names
    copied: int = 0
    steps: tuple = ()  # scenario lines between Proceed and the final status


CASES = {}


def case(make):
    CASES[make.__name__.replace("_", "-")] = make
    return make


@case
def not_registered(c, lang):
    c.unregister()
    return Outcome(start=111)


@case
def no_lang_index(c, lang):
    (c.wiz / "Models/lang.ndx").unlink()
    return Outcome(start=112)


@case
def lang_unavailable(c, lang):
    c.write(c.wiz / "Models/lang.ndx", b"german\r\n")
    return Outcome(start=129)


@case
def version_ok(c, lang):
    c.write(c.wiz / "veltrana.ver", b"version 151\r\n")
    return Outcome(start=124)


@case
def no_script(c, lang):
    (c.pkg / "setup.ini").unlink()
    return Outcome(start=113)


@case
def done(c, lang):
    return Outcome(final=119)


@case
def unknown(c, lang):
    c.script("Text", "abc")
    return Outcome(final=120, detail="Text abc ")


@case
def arguments(c, lang):
    c.script("Copy")
    return Outcome(final=121, detail="Copy  ")


@case
def copy(c, lang):
    c.write(c.pkg / "Docs/a.txt", b"doc\r\n")
    c.script("Copy", "Docs\\a.txt")
    return Outcome(final=123, detail="Copy Docs\\a.txt ")


@case
def installer(c, lang):
    c.installer("exit 1")
    c.script("TavoInstall", "Engine\\setup.exe", "1.51")
    return Outcome(final=125, detail="TavoInstall Engine\\setup.exe 1.51")


@case
def set_version(c, lang):
    # A folder in place of the version file: it cannot be appended to.
    c.script("RenameLang", "..\\veltrana.ver", "old.ver", "RenameLang", "..\\Models",
             "..\\veltrana.ver", "SetVer")
    return Outcome(final=127, detail="SetVer  ")


@case
def move(c, lang):
    c.script("MoveMenu")
    return Outcome(final=128, detail="MoveMenu  ")


@case
def engine(c, lang):
    c.write(c.eng / "vorx.ini", b"update 1.40\r\n")
    c.installer(f"append {c.E}\\vorx.ini update 1.5")
    c.script("TavoInstall", "Engine\\setup.exe", "1.51")
    return Outcome(final=130, detail="TavoInstall Engine\\setup.exe 1.51")


@case
def progress(c, lang):
    # The statuses of a step stay shown while About holds the run after it.
    E, P = c.E, c.P
    c.write(c.eng / "vorx.ini", b"update 1.60\r\n")
    (c.pkg / "Empty").mkdir()
    c.write(c.pkg / "a.txt", b"doc\r\n")
    c.installer(f"wait-for {P}\\go1")
    c.installer(f"wait-for {P}\\go2", folder="Engine2")
    c.script("Copy", "Empty", "TavoInstall", "Engine\\setup.exe", "1.51", "Copy", "a.txt",
             "TavoInstall", "Engine2\\setup.exe", "1.51")
    steps = (f"wait-file {P}\\Engine\\setup.ran", "click 1010", f"touch {P}\\go1",
             "wait-about", f"wait-status {text(lang, 117)} {E}\\Partition\\Empty",
             "click 1", "wait-about-closed",
             f"wait-file {P}\\Engine2\\setup.ran", "click 1010", f"touch {P}\\go2",
             "wait-about", f"wait-status {text(lang, 122)} {E}\\Partition\\a.txt",
             "click 1", "wait-about-closed")
    return Outcome(final=119, copied=1, steps=steps)


@pytest.mark.parametrize("lang, name", [(lang, name) for lang in LOCALES for name in CASES],
                         ids=[f"{lang}-{name}" for lang in LOCALES for name in CASES])
def test_statuses(cases, lang, name):
    c = cases.new(f"lang-{lang}-{name}")
    outcome = CASES[name](c, lang)
    c.start_app()
    c.say(f"expect-caption {text(lang, 103)}", f"wait-status {text(lang, outcome.start)}")
    if outcome.final:
        status = text(lang, outcome.final) + (f" {outcome.detail}" if outcome.detail else "")
        c.say("click 1006", *outcome.steps, f"wait-status {status}")
    c.say("click 1011", "wait-exit 0")
    c.drive(LC_ALL=LOCALES[lang])
    if not outcome.final:
        return
    id = 126 if outcome.final == 119 else outcome.final
    tail = [f"ProcessScriptFile: lastError = {id}", f"ProcessScriptFile: {status}",
            f"Files copied : {outcome.copied}", "Exit Requested"]
    if name == "done":
        # The log's fixed texts are the same in every language.
        assert c.log() == crlf(*c.log_ready(), "Proceed !!!", *tail)
    else:
        assert c.log()[-len(tail):] == crlf(*tail)
