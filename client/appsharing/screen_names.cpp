#include "client/appsharing/screen_names.h"

#include <cstring>

#include "client/core/language.h"

namespace appsharing {

namespace {

struct LanguageTexts {
    const char* code;
    ScreenTexts texts;
};

const LanguageTexts kTexts[] = {
    {"cs",
     {"Primární desktop/plocha", "Sdílet primární plochu", "Sekundární desktop/plocha",
      "Sdílejte sekundární desktop/plochu"}},
    {"nl", {"Primair beeldscherm", "Deel primair beeldscherm", "Secundair beeldscherm", "Deel secundair beeldscherm"}},
    {"fr", {"Premier bureau", "Partager le premier bureau", "Second bureau", "Partager le second bureau"}},
    {"de", {"Primärer Desktop", "Primären Desktop freigeben", "Sekundärer Desktop", "Sekundären Desktop freigeben"}},
    {"it", {"Schermo primario", "Condividi schermo primario", "Schermo secondario", "Condividi schermo secondario"}},
    {"pl", {"Ekran główny", "Udostępnianie głównego ekranu", "Drugi ekran", "Udostępnij drugi ekran"}},
    {"pt", {"Tela primária", "Compartilhar a tela primária", "Tela secundária", "Compartilhar a tela secundária"}},
    {"es",
     {"Pantalla primaria", "Compartir pantalla primaria", "Pantalla secundario", "Compartir pantalla secundaria"}},
    {"tr", {"Ana masaüstü", "Ana masaüstünü Etkinleştir", "Sekonder masaüstü", "Sekonder masaüstünü Etkinleştir"}},
};

const ScreenTexts kEnglish{"Primary desktop", "Share primary desktop", "Secondary desktop", "Share secondary desktop"};

} // namespace

const ScreenTexts& ScreenTextsFor(unsigned languageIndex) {
    if (languageIndex >= LANGUAGE_COUNT) return kEnglish;
    for (const LanguageTexts& t : kTexts)
        if (std::strcmp(t.code, language_table[languageIndex].code) == 0) return t.texts;
    return kEnglish;
}

std::string ScreenName(const ScreenTexts& texts, unsigned index) {
    return index == 0 ? texts.primaryName : std::string(texts.secondaryName) + " " + std::to_string(index);
}

std::string ScreenDescription(const ScreenTexts& texts, unsigned index) {
    return index == 0 ? texts.primaryDescription
                      : std::string(texts.secondaryDescription) + " " + std::to_string(index);
}

} // namespace appsharing
