#pragma once

#include "library/EmbeddingRequester.h"

#include <QFuture>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Stands in for a main window: registered with the requester as a provider for as long as
// it lives, it answers each call with `vector` (or what `answer` returns for the call) and
// records the file names and images it was asked about.
class EmbeddingResponder : public QObject {
public:
    using Vector = std::vector<float>;
    // Returns the vector to answer with for the file; none answers with no vector.
    using Answer = std::function<std::optional<Vector>(const QString& filename)>;

    explicit EmbeddingResponder(EmbeddingRequester& requester,
                                Vector vector = {1.0f, 0.0f, 0.0f, 0.0f})
        : m_vector(std::move(vector))
    {
        requester.addProvider(this, [this](const QImage& image, const QString& filename) {
            return respond(image, filename);
        });
    }

    void setAnswer(Answer answer) { m_answer = std::move(answer); }
    // Says, for the calls it returns true for, that the inference process ended while
    // computing the vector, as a window does when its engine's helper died.
    void setInferenceEnded(std::function<bool(const QString& filename)> ended)
    {
        m_inferenceEnded = std::move(ended);
    }
    // Stops answering: calls are recorded and left open, as by an engine still at work,
    // until the responder goes.
    void setSilent(bool silent) { m_silent = silent; }

    const QStringList& filenames() const { return m_filenames; }
    const QList<QImage>& images() const { return m_images; }
    int requestCount() const { return int(m_filenames.size()); }

private:
    QFuture<EmbeddingRequester::Answer> respond(const QImage& image, const QString& filename)
    {
        m_filenames << filename;
        m_images << image;
        if (m_silent) {
            m_unanswered.push_back(std::make_unique<QPromise<EmbeddingRequester::Answer>>());
            m_unanswered.back()->start();
            return m_unanswered.back()->future();
        }
        const std::optional<Vector> vector = m_answer ? m_answer(filename) : m_vector;
        return QtFuture::makeReadyFuture(
            EmbeddingRequester::Answer{vector, m_inferenceEnded && m_inferenceEnded(filename)});
    }

    Vector m_vector;
    Answer m_answer;
    std::function<bool(const QString&)> m_inferenceEnded;
    bool m_silent = false;
    QStringList m_filenames;
    QList<QImage> m_images;
    std::vector<std::unique_ptr<QPromise<EmbeddingRequester::Answer>>> m_unanswered;
};
