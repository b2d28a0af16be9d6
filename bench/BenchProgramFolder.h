#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "FuncObjects.h"

// A program folder of the benchmark's own, with the built encoder and
// companion files, so that a run writes its settings and log there and
// never into the build's program folder.
inline void UseBenchProgramFolder(const QTemporaryDir &programFolder)
{
    QDir(programFolder.path()).mkpath(QStringLiteral("Config"));
    for (const char *file : {"evc.exe", "Res.dll", "Form.dll", "Help.chm"})
        QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/") + QLatin1String(file),
                    programFolder.filePath(QLatin1String(file)));
    TAppFunc::SetAppPathOverride(programFolder.path());
}
