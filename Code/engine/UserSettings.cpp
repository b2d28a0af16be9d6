/*
 * Reads and writes single keys of one INI section, in a file whose path is fixed at construction.
 * Each call opens the file afresh through TIniFile32, so nothing is cached between calls, and the
 * next read sees what another writer stored meanwhile. A write failure arrives as an EAppError and
 * is turned into a logged false.
 */
#include "UserSettings.h"

#include "AppErrors.h"
#include "FuncObjects.h"
#include "IniFiles32.h"

namespace {

const QString Section = QStringLiteral("USRInfo");

} // namespace

TUserSettings::TUserSettings(const QString &programFolder)
    : m_path(TAppFunc::DataPathFor(programFolder) + QStringLiteral("Config/UserSettings.ini"))
{
}

QString TUserSettings::ReadString(const QString &key, const QString &fallback) const
{
    return TIniFile32(m_path).ReadString(Section, key, fallback);
}

int TUserSettings::ReadInteger(const QString &key, int fallback) const
{
    return TIniFile32(m_path).ReadInteger(Section, key, fallback);
}

bool TUserSettings::Write(const QString &key, const QString &value) const
{
    // Goes through the list form, so both forms share the compare-before-write step and the error
    // handling.
    return Write({{key, value}});
}

bool TUserSettings::Write(const QList<QPair<QString, QString>> &entries) const
{
    try {
        TIniFile32 settings(m_path);
        // A file that holds the same value is not rewritten.
        for (const auto &[key, value] : entries)
            if (settings.ReadString(Section, key, QString()) != value)
                settings.WriteString(Section, key, value);
        return true;
    } catch (const EAppError &error) {
        AppFunc->WriteLogOrReport(QStringLiteral("Remembered choices not stored: ") + error.Message());
        return false;
    }
}
