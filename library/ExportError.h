#pragma once

#include <QString>

// Why the export's JPEG writer could not write a file.
struct ExportError {
    static constexpr const char* exportDomain = "com.orvanta.export";
    enum Code { cannotCreateDestination = -1, cannotFinalize = -2 };

    QString domain;
    int code = 0;
    QString localizedDescription;

    bool operator==(const ExportError&) const = default;
};
