/*
 * Holds the program's status texts to an exact table in English, French and Italian, and checks
 * how they are loaded, kept and composed. The tests go from the string table through the
 * catalogue, which keeps a text once it is loaded, to SetStatus, which joins a text with a detail,
 * returns the result and passes it to a report. The UI language is state shared by them all, so
 * each test sets it before it loads a text.
 */
#include "messages.h"

#include <gtest/gtest.h>

#include <vector>

#include "run.h"
#include "standin.h"

namespace {

// The expected texts are written in UTF-8 here; the program holds them in
// Windows-1252, which agrees with Latin-1 for every letter they use.
std::string ToWindows1252(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      // Takes the second byte of a two-byte letter and steps over it. The texts must hold no
      // longer sequences, whose bytes would come out as wrong letters.
      const auto next = static_cast<unsigned char>(utf8[++i]);
      // Five bits of the first byte and six of the second make the code. For é, C3 A9: 03 shifted
      // left by six is C0, and with 29 that gives E9.
      out.push_back(static_cast<char>(((c & 0x1F) << 6) | (next & 0x3F)));
    }
  }
  return out;
}

struct CatalogueEntry {
  int id;
  std::string english, french, italian;
};

// Compared to the byte, including the blank that ends the English of 118 and 125. A change of
// wording has to be made here and in the program's string table together.
const std::vector<CatalogueEntry> kExpected = {
    {103, "Veltrana Upgrade to 1.51", "Mise à jour Veltrana 1.51",
     "Aggiornamento Veltrana 1.51"},
    {109, "Veltrana Upgrade", "Mise à jour Veltrana", "Aggiornamento Veltrana"},
    {110, "Initialisation", "Initialisation", "Inizializzazione"},
    {111, "Initialisation Failed. Unable to find Tavo path",
     "Echec de l'initialisation. Impossible de trouver le répertoire "
     "d'installation de Tavo.",
     "Inizializzazione Fallita. Impossibile trovare il percorso Tavo"},
    {112, "Initialisation Failed. Veltrana not properly installed",
     "Echec de l'iinitialisation. Veltrana n'est pas installé correctement.",
     "Inizializzazione Fallita. Veltrana non installato correttamente"},
    {113, "Could not find Setup script file (setup.ini)",
     "Impossible de trouver le script d'installation (setup.ini)",
     "Impossibile trovare il file script di Setup (setup.ini)"},
    {114, "Internal error", "Erreur interne", "Errore interno"},
    {115, "Ready", "Prêt", "Pronto"},
    {116, "Syntax error", "Erreur de syntaxe", "Errore di sintassi"},
    {117, "Creating directory", "Création de répertoire",
     "Creazione directory"},
    {118, "Could not create directory ", "Impossible de créer le répertoire",
     "Impossibile creare directory"},
    {119, "Done", "Terminé", "Fatto"},
    {120, "Unknown command", "Commande inconnue", "Comando sconosciuto"},
    {121, "Invalid number of arguments", "Nombre d'arguments invalide",
     "Numero di argomenti non valido"},
    {122, "Copying file", "Copie de fichier", "Copia file"},
    {123, "Could not copy file", "Impossible de copier le fichier",
     "Impossibile copiare file"},
    {124, "Installed version already ok", "Version installée déjà correcte",
     "La versione installata è già aggirnata"},
    {125, "Cannot execute external program ",
     "Impossible d'exécuter le programme externe",
     "Impossibile eseguire programma esterno"},
    {126, "Unexpected end of file", "Fin de fichier inattendue",
     "Fine del file imprevista"},
    {127, "Unable to set new version number",
     "Impossible de mettre à jour le numéro de version",
     "Impossibile impostare il nuovo numero di versione"},
    {128, "Cannot move or rename file or folder",
     "Impossible de déplacer ou renommer le répertoire ou le fichier",
     "Impossibile spostare o rinominare file o cartella"},
    {129, "Language not available in this upgrade",
     "Langue non disponible dans cette mise à jour",
     "Lingua non disponibile in questo aggiornamento"},
    {130, "The Tavo Engine was not properly updated",
     "Le Tavo Engine n'a pas été correctement mis à jour",
     "Il Tavo Engine non è stato aggiornato"},
    {131, "The upgrade package is damaged:",
     "Le paquet de mise à jour est endommagé :",
     "Il pacchetto di aggiornamento è danneggiato:"},
    {132,
     "A file that the upgrade must change is in use. Close the program that "
     "uses it, then press Proceed:",
     "Un fichier que la mise à jour doit modifier est en cours "
     "d'utilisation. Fermez le programme qui l'utilise, puis cliquez sur "
     "Proceed :",
     "Un file che l'aggiornamento deve modificare è in uso. Chiudere il "
     "programma che lo utilizza, quindi premere Proceed:"},
};

TEST(MessageCatalogue, HoldsEveryTextInThreeLanguagesByteForByte) {
  const std::vector<std::pair<std::string, int>> languages = {
      {"en", 0}, {"fr", 1}, {"it", 2}};
  for (const auto& [code, column] : languages) {
    // Set before the texts are loaded, because LoadText takes no language argument and goes by the
    // current setting.
    standin::SetUiLanguage(code);
    for (const CatalogueEntry& entry : kExpected) {
      const std::string& utf8 = column == 0   ? entry.english
                                : column == 1 ? entry.french
                                              : entry.italian;
      // The string table itself: the program looks a text up once.
      EXPECT_EQ(plat::LoadText(nullptr, entry.id, kStatusBufferSize),
                ToWindows1252(utf8))
          << code << " " << entry.id;
    }
  }
}

TEST(MessageCatalogue, KeepsEachTextAsFirstLoaded) {
  standin::SetUiLanguage("it");
  const MessageCatalogue catalogue(nullptr);
  EXPECT_EQ(catalogue.Text(MessageId::Done), "Fatto");
  standin::SetUiLanguage("fr");
  EXPECT_EQ(catalogue.Text(MessageId::Done), "Fatto");  // loaded once
  // Ready was not asked for while the language was Italian, so it is loaded only now, in French.
  // Texts are fixed one by one at first use, and one catalogue can hold two languages.
  EXPECT_EQ(catalogue.Text(MessageId::Ready), "Pr\xEAt");
  // A program started afresh takes the language it finds.
  EXPECT_EQ(MessageCatalogue(nullptr).Text(MessageId::Done), "Termin\xE9");
}

TEST(MessageCatalogue, OtherLanguagesGetEnglish) {
  for (const char* code : {"de", "en", "es", "C", ""}) {
    standin::SetUiLanguage(code);
    EXPECT_EQ(plat::LoadText(nullptr, 115, kStatusBufferSize), "Ready") << code;
  }
  // An id without a text gives an empty string, not an error.
  EXPECT_EQ(MessageCatalogue(nullptr).Text(static_cast<MessageId>(999)), "");
}

// Records what reaches the report.
class Statuses final : public RunReport {
 public:
  void Status(MessageId id, const std::string& text) override {
    // Kept in call order, so an index into shown tells which call to SetStatus made the entry.
    shown.emplace_back(id, text);
  }
  std::vector<std::pair<MessageId, std::string>> shown;
};

TEST(SetStatus, ComposesMessageBlankAndDetailCutAt1023AndReportsIt) {
  standin::SetUiLanguage("en");
  const MessageCatalogue catalogue(nullptr);
  // The run below is spelled ::Run because inside a TEST body a plain Run would find the member
  // function of testing::Test.
  Statuses report;
  ::Run run(catalogue, report);
  // Without a detail no joining blank is added.
  EXPECT_EQ(run.SetStatus(MessageId::Ready), "Ready");
  // 125 ends in a blank of its own: two blanks before the detail.
  EXPECT_EQ(run.SetStatus(MessageId::CannotExecute, "TavoInstall a b"),
            "Cannot execute external program  TavoInstall a b");
  // Blanks at the end of the detail are kept.
  EXPECT_EQ(run.SetStatus(MessageId::CannotMove, "MoveMenu  "),
            "Cannot move or rename file or folder MoveMenu  ");
  const std::string detail(5000, 'd');
  const std::string shown = run.SetStatus(MessageId::CopyingFile, detail);
  ASSERT_EQ(shown.size(), 1023u);
  // "Copying file " takes 13 characters, so 1010 of the 5000 in the detail are left.
  EXPECT_EQ(shown, "Copying file " + std::string(1023 - 13, 'd'));
  // One report for each of the four calls. The count is asserted first because indexes 0 and 3 are
  // read next.
  ASSERT_EQ(report.shown.size(), 4u);
  EXPECT_EQ(report.shown[0],
            std::make_pair(MessageId::Ready, std::string("Ready")));
  // The report gets the text already cut, equal to what SetStatus returned.
  EXPECT_EQ(report.shown[3], std::make_pair(MessageId::CopyingFile, shown));
}

}  // namespace
