#pragma once

#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QSettings>
#include <QStringList>
#include <QUrl>
#include <utility>

// The user defaults the update checker keeps its state in.
inline QSettings userDefaults()
{
    return QSettings(QStringLiteral("Orvanta"), QStringLiteral("Orvanta"));
}

// Stands in for the browser while it lives: links of the given schemes are recorded in
// `urls` instead of being opened, so no test ever launches one.
class OpenedUrlRecorder : public QObject {
    Q_OBJECT

public:
    explicit OpenedUrlRecorder(QStringList schemes = {QStringLiteral("https")})
        : m_schemes(std::move(schemes))
    {
        for (const QString& scheme : m_schemes)
            QDesktopServices::setUrlHandler(scheme, this, "record");
    }
    ~OpenedUrlRecorder() override
    {
        for (const QString& scheme : m_schemes)
            QDesktopServices::unsetUrlHandler(scheme);
    }

    QList<QUrl> urls;

private slots:
    void record(const QUrl& url) { urls << url; }

private:
    QStringList m_schemes;
};
