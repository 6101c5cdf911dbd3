#pragma once

#include <QString>

// A data folder for the stand-in services: the demo data set, and `count` more
// products bought by the demo owner, each with its layer on the stamping server
// (layer ids "QF-MANY-LAKE-<n>", no files). Product ids start at FirstId.
struct LargeCatalogue
{
    static constexpr int FirstId = 200001;

    // Writes `folder`/catalogue.json; false when the demo data cannot be read or
    // the file cannot be written.
    static bool write(const QString &folder, int count);
};
