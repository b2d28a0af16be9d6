#pragma once

#include <QString>
#include <QStringList>

#include "AppErrors.h"

struct RecConversionChoices;

// The choices of a fresh start of the main window: the lists' defaults, the
// default output type and quality level with its profile applied, and the
// default output folder.
RecConversionChoices StartUpChoices();

// Applies the built-in profile of the choices' output type and quality level;
// fields "none" leave their choice alone. Nothing happens for a custom
// profile or a type or level outside the catalogue.
void ApplyQualityProfile(RecConversionChoices &choices);

// A custom profile that cannot be applied: a field that is not a number, an
// index outside its list, a missing field. The message names the profile
// and the field.
class EProfileError final : public EAppError
{
public:
    using EAppError::EAppError;
};

// The custom profiles in Config/UserProfileInfo.ini of the data folder: one
// section a profile, its key named like it, its value the profile string.
// The window's controller, the options dialog and sonabrix-batch all list,
// read, store and erase profiles here. Every call reads the file fresh.
class TProfileStore final
{
public:
    // The data folder's file.
    TProfileStore();
    explicit TProfileStore(const QString &iniPath);

    // The profile names in file order, each exactly as it stands between its
    // header's brackets (blanks included, as other editors may write them).
    // Where a name stands more than once (letter case not counting), the
    // first is listed and used, as the file engine reads it.
    QStringList Names() const;
    // The names stored more than once, once each.
    QStringList DuplicateNames() const;
    // The profile string of a name; empty when the name is not stored.
    // Reading a name stored more than once warns, once per run, that the
    // first is used.
    QString Read(const QString &name) const;
    // Stores a profile string under a name (section and key); the name must
    // pass NameProblem. Returns why it was not stored, or "" when it was.
    // Throws EFileError when the file cannot be written.
    QString Store(const QString &name, const QString &profile) const;
    // Removes the profile; an unknown name changes nothing.
    void Erase(const QString &name) const;

    // Why a name cannot be stored as a profile, or "" when it can.
    static QString NameProblem(const QString &name);

    const QString &Path() const { return m_path; }

private:
    QString m_path;
};

// What an error shows of a name or a value read from a settings file: the
// text, or its first 77 bytes and "..." when it is longer than 80 bytes.
QString SettingsExcerpt(const QString &text);

// The profile string of the current six option choices (video size, frame
// rate, video bitrate, audio bitrate, channels, sample rate), as indexes.
QString ProfileStringOf(const RecConversionChoices &choices);

// Applies a custom profile string of six indexes to the choices; -1 clears
// a choice, as a list with nothing selected is stored. Throws
// EProfileError, naming the profile, the field and the file it is stored in
// (when given), for a string without six fields, a field that is not an
// integer or an index outside its list; then the choices are left as they
// were. An empty field leaves its choice alone. No error shows more than 80
// bytes of a text read from the file.
void ApplyCustomProfileString(RecConversionChoices &choices, const QString &profileName, const QString &profile,
                              const QString &storePath = QString());

// The one place where the profile shown in the main window's profile box
// (the choices' Quality, and CustomProfileName for a custom profile) is
// applied to the choices: a quality level's built-in profile, or the named
// custom profile read from the store. Throws EProfileError as
// ApplyCustomProfileString does, and for a custom profile that is not stored.
void ApplyShownProfile(RecConversionChoices &choices, const TProfileStore &store);
