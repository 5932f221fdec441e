#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// The built-in tag vocabularies. Each list is built once, on first use (safe when several
// threads get there together), and never changes. Repeated names stay where they stand;
// every consumer drops repeats itself.
const QStringList& englishPredefinedTags();
const QStringList& chinesePredefinedTags();

// The list of the current user-interface language. The language is tested at every call.
const QStringList& predefinedTags();

// What the language test reads. A source left empty is passed over.
struct LanguageSources {
    QString localeLanguageCode;     // the current locale's language code, as the locale gives it
    QString firstPreferredLanguage; // the user's first preferred UI language
    QString legacyLanguageCode;     // the language part of the current locale's name

    friend bool operator==(const LanguageSources&, const LanguageSources&) = default;
};

// The sources of the running program: QLocale() for the locale, the system locale's
// uiLanguages() for the user's preferences (LANGUAGE, then LC_ALL/LC_MESSAGES/LANG).
LanguageSources currentLanguageSources();

// True at the first source, in declaration order, that starts with "zh". The preferred
// language and the legacy code are compared lower-cased, the locale's code as it stands.
bool isChineseLanguage(const LanguageSources& sources);

// isChineseLanguage(currentLanguageSources()), unless a test has fixed the sources.
bool isChineseLanguage();

// Lets tests pin the sources the language test reads; std::nullopt restores the real ones.
void setLanguageSourcesForTesting(std::optional<LanguageSources> sources);
