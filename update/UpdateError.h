#pragma once

#include <QString>
#include <optional>

// The failures of the update request that belong to the checker itself.
enum class UpdateError {
    invalidURL,    // the request URL cannot be built
    networkError,  // the answer is not an HTTP response with status 200
    decodingError, // the body is not a valid answer
};

// The user-facing message, translated for the current locale.
QString localizedMessage(UpdateError error);
// The programmer-facing name of the case, as printed on the console.
QString errorDescription(UpdateError error);

// Why a fetch failed: one of ours, or a transport failure of the network layer with its
// own texts (then `error` is empty).
struct UpdateFailure {
    std::optional<UpdateError> error;
    QString localizedMessage;
    QString description;

    static UpdateFailure from(UpdateError error)
    {
        return {error, ::localizedMessage(error), errorDescription(error)};
    }
    bool operator==(const UpdateFailure&) const = default;
};
