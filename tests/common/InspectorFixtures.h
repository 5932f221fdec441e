#pragma once

#include "library/ImageMetadata.h"

#include <QString>

// Camera data as the window hands it to the inspector, for a photo named `name`.
inline ImageMetadata sampleImageMetadata(const QString& name)
{
    ImageMetadata metadata;
    metadata.fileName = name;
    metadata.cameraModel = QStringLiteral("Camera X100");
    metadata.creationDate = QStringLiteral("2024-05-01 10:00:00");
    metadata.iso = QStringLiteral("ISO 200");
    metadata.aperture = QStringLiteral("f/2.8");
    metadata.shutterSpeed = QStringLiteral("1/250");
    return metadata;
}
