#pragma once

#include <QString>

// A file named on the command line that will not be converted, and why.
struct RecSkippedFile
{
    QString FileName;
    QString Reason;
    // Duplicates are harmless; every other skip means a file was not converted.
    bool Duplicate = false;
};
