#pragma once

#include <string>

namespace appsharing {

struct ScreenTexts {
    const char* primaryName;
    const char* primaryDescription;
    const char* secondaryName;
    const char* secondaryDescription;
};

// The screen entries' texts in the language of the language table's row; English for the others.
const ScreenTexts& ScreenTextsFor(unsigned languageIndex);

// The name and description of the index-th display: the primary texts for 0, else the secondary
// ones followed by " " and the index.
std::string ScreenName(const ScreenTexts& texts, unsigned index);
std::string ScreenDescription(const ScreenTexts& texts, unsigned index);

} // namespace appsharing
