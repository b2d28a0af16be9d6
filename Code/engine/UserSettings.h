#pragma once

#include <QList>
#include <QPair>
#include <QString>

// The user's remembered settings: the section [USRInfo] of
// Config/UserSettings.ini in the program's data folder, shared by the
// remembered choices, the add-files folder and the pause choice. A write
// changes its own entry only, and only when the value differs; every other
// entry of the file stays. A write that cannot be done is logged and stops
// nothing: remembering is a convenience, never a condition of working.
class TUserSettings final
{
public:
    explicit TUserSettings(const QString &programFolder);

    QString ReadString(const QString &key, const QString &fallback) const;
    int ReadInteger(const QString &key, int fallback) const;
    // False, with the reason logged, when the entry could not be written.
    bool Write(const QString &key, const QString &value) const;
    // Several entries from one reading of the file, in the order given;
    // false, with the reason logged, at the first that could not be written.
    bool Write(const QList<QPair<QString, QString>> &entries) const;

    const QString &Path() const { return m_path; }

private:
    QString m_path;
};
