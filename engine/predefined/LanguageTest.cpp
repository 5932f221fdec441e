/*
 * Decides whether the Chinese or the English predefined tag list applies by checking three
 * locale-derived codes for a "zh" prefix. A mutex-guarded override replaces the live sources for
 * tests.
 */
#include "engine/predefined/PredefinedTags.h"

#include <QLocale>
#include <QMutex>

namespace {

QMutex g_overrideMutex;
std::optional<LanguageSources> g_override;

} // namespace

LanguageSources currentLanguageSources()
{
    const QLocale locale;
    LanguageSources sources;
    sources.localeLanguageCode = QLocale::languageToCode(locale.language());
    // An empty preference list yields an empty string, which never starts with "zh".
    sources.firstPreferredLanguage = QLocale::system().uiLanguages().value(0);
    // "zh_CN" gives "zh"; a name without '_' is kept whole.
    sources.legacyLanguageCode = locale.name().section(QLatin1Char('_'), 0, 0);
    return sources;
}

bool isChineseLanguage(const LanguageSources& sources)
{
    const QString zh = QStringLiteral("zh");
    return sources.localeLanguageCode.startsWith(zh) ||
           sources.firstPreferredLanguage.toLower().startsWith(zh) ||
           sources.legacyLanguageCode.toLower().startsWith(zh);
}

bool isChineseLanguage()
{
    {
        // The lock covers only the override read; the scope releases it before the live locale is
        // queried.
        QMutexLocker lock(&g_overrideMutex);
        if (g_override)
            return isChineseLanguage(*g_override);
    }
    return isChineseLanguage(currentLanguageSources());
}

void setLanguageSourcesForTesting(std::optional<LanguageSources> sources)
{
    QMutexLocker lock(&g_overrideMutex);
    g_override = std::move(sources);
}

const QStringList& predefinedTags()
{
    return isChineseLanguage() ? chinesePredefinedTags() : englishPredefinedTags();
}
