#pragma once

#include "platform/NotificationCenter.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <vector>

// Stands in for a main window: answers "ComputeEmbeddingRequest" on the GUI thread with
// "ComputeEmbeddingResponse" carrying the request's id and `vector` (or what `answer`
// returns for the request). Records the file names and images it was asked about.
class EmbeddingResponder : public QObject {
public:
    // Called for each request before the answer is posted; returns the "vector" value to
    // send (an invalid QVariant sends no "vector" key). Default: `vector` as given.
    using Answer = std::function<QVariant(const QString& id, const QString& filename)>;

    explicit EmbeddingResponder(std::vector<float> vector = {1.0f, 0.0f, 0.0f, 0.0f})
        : m_vector(std::move(vector))
    {
        m_token = orv::NotificationCenter::defaultCenter().addObserver(
            QStringLiteral("ComputeEmbeddingRequest"), this,
            [this](const QVariantMap& info) { respond(info); });
    }
    ~EmbeddingResponder() override
    {
        orv::NotificationCenter::defaultCenter().removeObserver(m_token);
    }

    void setAnswer(Answer answer) { m_answer = std::move(answer); }
    // Says, for the requests it returns true for, that the inference process ended while
    // computing the vector, as a window does when its engine's helper died.
    void setInferenceEnded(std::function<bool(const QString& filename)> ended)
    {
        m_inferenceEnded = std::move(ended);
    }
    // Stops answering (requests are still recorded).
    void setSilent(bool silent) { m_silent = silent; }

    const QStringList& filenames() const { return m_filenames; }
    const QStringList& ids() const { return m_ids; }
    const QList<QImage>& images() const { return m_images; }
    int requestCount() const { return int(m_ids.size()); }

    static void postResponse(const QString& id, const QVariant& vector, bool inferenceEnded = false)
    {
        QVariantMap info{{QStringLiteral("id"), id}};
        if (vector.isValid())
            info.insert(QStringLiteral("vector"), vector);
        if (inferenceEnded)
            info.insert(QStringLiteral("inferenceEnded"), true);
        orv::NotificationCenter::defaultCenter().post(QStringLiteral("ComputeEmbeddingResponse"),
                                                      info);
    }

private:
    void respond(const QVariantMap& info)
    {
        const QString id = info.value(QStringLiteral("id")).toString();
        const QString filename = info.value(QStringLiteral("filename")).toString();
        m_ids << id;
        m_filenames << filename;
        m_images << info.value(QStringLiteral("image")).value<QImage>();
        if (m_silent)
            return;
        const QVariant vector = m_answer ? m_answer(id, filename) : QVariant::fromValue(m_vector);
        postResponse(id, vector, m_inferenceEnded && m_inferenceEnded(filename));
    }

    std::vector<float> m_vector;
    Answer m_answer;
    std::function<bool(const QString&)> m_inferenceEnded;
    bool m_silent = false;
    quint64 m_token = 0;
    QStringList m_filenames;
    QStringList m_ids;
    QList<QImage> m_images;
};
