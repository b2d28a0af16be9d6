/*
 * Keeps the user's custom profiles in an INI file, one section per profile whose single key also
 * carries the profile's name, and turns conversion choices into profile strings and back. A
 * profile string is six "|"-separated indexes into the choice lists, in the order ProfileFields
 * gives. Every store call opens the file anew through TIniFile32, so nothing is held between
 * calls, and each write reaches the disk at once. ApplyShownProfile chooses between a built-in
 * quality profile, taken from the output type's profile list, and a stored custom one read and
 * checked here.
 */
#include "ProfileStore.h"

#include <array>
#include <mutex>

#include <QCoreApplication>
#include <QSet>

#include "ConversionJob.h"
#include "FileNameText.h"
#include "FuncObjects.h"
#include "IniFiles32.h"
#include "PlatformLayer.h"
#include "Unit_ConfigInfo.h"
#include "TextHelpers.h"

namespace {

// A profile field names a choice, the list its index selects in and what
// the user calls it, in the order of a profile string.
struct ProfileField
{
    // A pointer to member, so one loop can read and set any of the six choices.
    QString RecConversionChoices::*Choice;
    QStringList (*List)();
    const char *Name;
};

const std::array<ProfileField, 6> &ProfileFields()
{
    // Built once on first use. The array order is the profile string's order: field i of a string
    // always means fields[i].
    static const std::array<ProfileField, 6> fields = {{
        {&RecConversionChoices::VideoSize, GetVideoSizeList, "video size"},
        {&RecConversionChoices::FrameRate, GetFrameRateList, "frame rate"},
        {&RecConversionChoices::VideoBitrate, GetVideoBitrateList, "video bitrate"},
        {&RecConversionChoices::AudioBitrate, GetAudioBitrateList, "audio bitrate"},
        {&RecConversionChoices::AudioChannels, GetAudioChannelList, "channels"},
        {&RecConversionChoices::AudioSample, GetAudioSampleList, "sample rate"},
    }};
    return fields;
}

// Headers that the file engine finds by name: the whole line is "[" + name
// + "]". In file order, duplicates included.
QStringList HeaderNames(const TIniFile32 &file)
{
    QStringList names;
    // "[]" passes as a header with an empty name.
    for (const QByteArray &line : file.Lines())
        if (line.size() >= 2 && line.startsWith('[') && line.endsWith(']'))
            names << QString::fromUtf8(line.mid(1, line.size() - 2));
    return names;
}

void WarnOnceAboutDuplicate(const QString &name, const QString &path)
{
    static std::mutex lock;
    static QSet<QString> warned;
    {
        const std::lock_guard<std::mutex> guard(lock);
        // The key joins the path and the lower-cased name, so "Voice" and "voice" in one file are
        // warned about once. The lock covers only the set; the notice is shown after it is
        // released.
        if (warned.contains(path + QLatin1Char('\n') + name.toLower()))
            return;
        warned.insert(path + QLatin1Char('\n') + name.toLower());
    }
    // Told, never asked: the store is read while a conversion is formed,
    // which nothing may hold.
    Platform().ShowNotice(QCoreApplication::applicationName(),
                          QStringLiteral("The custom profile \"%1\" is stored more than once in %2; the first is used.")
                              .arg(SettingsExcerpt(name), path),
                          TPlatformLayer::MessageKind::Warning);
}

QString ProfileProblem(const QString &profileName, const QString &problem, const QString &storePath)
{
    QString text = QStringLiteral("The custom profile \"%1\" cannot be used: %2").arg(SettingsExcerpt(profileName), problem);
    // With no path given the text names no file.
    if (!storePath.isEmpty())
        text += QStringLiteral(" It is stored in %1.").arg(storePath);
    return text;
}

} // namespace

// A damaged file may hold a value of megabytes, which no box and no
// terminal line can carry.
QString SettingsExcerpt(const QString &text)
{
    constexpr int MostBytes = 80;
    // The limit is counted in UTF-8 bytes, not characters: texts of at most 80 bytes come back
    // whole, and longer ones are cut by FitBaseName and end in "...".
    if (text.toUtf8().size() <= MostBytes)
        return text;
    const QString more = QStringLiteral("...");
    return FitBaseName(text, more, MostBytes) + more;
}

TProfileStore::TProfileStore()
    : m_path(AppFunc->GetDataPath() + QStringLiteral("Config/UserProfileInfo.ini"))
{
}

TProfileStore::TProfileStore(const QString &iniPath)
    : m_path(iniPath)
{
}

QStringList TProfileStore::Names() const
{
    QStringList names;
    // Each name is kept once, in the spelling of its first header: headers "Voice", "voice",
    // "Talk" give "Voice" and "Talk".
    for (const QString &name : HeaderNames(TIniFile32(m_path)))
        if (!names.contains(name, Qt::CaseInsensitive))
            names << name;
    return names;
}

QStringList TProfileStore::DuplicateNames() const
{
    QStringList seen, duplicates;
    // A name is listed once however often it repeats: "Voice", "voice", "VOICE" give only "voice".
    for (const QString &name : HeaderNames(TIniFile32(m_path))) {
        if (seen.contains(name, Qt::CaseInsensitive)) {
            if (!duplicates.contains(name, Qt::CaseInsensitive))
                duplicates << name;
        } else {
            seen << name;
        }
    }
    return duplicates;
}

QString TProfileStore::Read(const QString &name) const
{
    const TIniFile32 file(m_path);
    int count = 0;
    // Headers are counted without regard to case, as a duplicate is judged.
    for (const QString &header : HeaderNames(file))
        count += header.compare(name, Qt::CaseInsensitive) == 0 ? 1 : 0;
    if (count > 1)
        WarnOnceAboutDuplicate(name, m_path);
    // Key names are read trimmed: a name with blanks at its ends is found
    // by its trimmed key.
    return file.ReadString(name, name.trimmed(), QString());
}

QString TProfileStore::Store(const QString &name, const QString &profile) const
{
    const QString problem = NameProblem(name);
    if (!problem.isEmpty())
        return problem;
    // The name is the section and the key alike; a name that fails NameProblem is never written.
    TIniFile32(m_path).WriteString(name, name, profile);
    return {};
}

void TProfileStore::Erase(const QString &name) const
{
    TIniFile32(m_path).EraseSection(name);
}

// A profile's name is both its section header and its key, so it must
// survive both: a "]" or "=" would be read back as another name, a line
// break would split the line, and blanks at either end are trimmed away
// from the key on reading.
QString TProfileStore::NameProblem(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("A profile name cannot be empty.");
    // Control characters are those below 32, and DEL (127).
    for (const QChar c : name)
        if (c.unicode() < 32 || c.unicode() == 127)
            return QStringLiteral("A profile name cannot contain a line break or another control character.");
    if (name.contains(QLatin1Char(']')))
        return QStringLiteral("A profile name cannot contain \"]\".");
    if (name.contains(QLatin1Char('=')))
        return QStringLiteral("A profile name cannot contain \"=\".");
    // The empty name was refused above, so front() and back() always have a character to read.
    if (name.front().isSpace() || name.back().isSpace())
        return QStringLiteral("A profile name cannot begin or end with a blank.");
    return {};
}

QString ProfileStringOf(const RecConversionChoices &choices)
{
    QStringList fields;
    for (const ProfileField &field : ProfileFields())
        fields << QString::number(ChoiceItems(field.List()).indexOf(choices.*field.Choice));
    return fields.join(QLatin1Char('|'));
}

void ApplyCustomProfileString(RecConversionChoices &choices, const QString &profileName, const QString &profile,
                              const QString &storePath)
{
    const auto problem = [&](const QString &what) { return EProfileError(ProfileProblem(profileName, what, storePath)); };
    if (profile.isEmpty())
        throw problem(QStringLiteral("it holds no settings."));
    const QStringList fields = TextHelpers::SplitByDelimiter(profile, QLatin1Char('|'));
    // The field count must match the field table exactly: "1|2|3" is refused as 3 fields instead
    // of 6.
    if (fields.size() != int(ProfileFields().size()))
        throw problem(QStringLiteral("it holds %1 fields instead of %2 (\"%3\").")
                          .arg(fields.size())
                          .arg(ProfileFields().size())
                          .arg(SettingsExcerpt(profile)));
    // Fields are applied to a copy and given back only when all have passed, so a refused profile
    // leaves choices as they were.
    RecConversionChoices applied = choices;
    for (int i = 0; i < fields.size(); ++i) {
        // An empty field leaves that choice as it stood.
        if (fields[i].isEmpty())
            continue;
        const ProfileField &field = ProfileFields()[i];
        const QString fieldName = QStringLiteral("field %1 (%2)").arg(i + 1).arg(QLatin1String(field.Name));
        bool number = false;
        // Blanks around the number are allowed: " 3" reads as 3.
        const int index = fields[i].trimmed().toInt(&number);
        if (!number)
            throw problem(QStringLiteral("%1 is \"%2\", not a number.").arg(fieldName, SettingsExcerpt(fields[i])));
        // -1 is how a list with nothing selected is stored: it clears the
        // choice again.
        if (index == -1) {
            applied.*field.Choice = QString();
            continue;
        }
        const QStringList items = ChoiceItems(field.List());
        // For a list of 5 items, only 0 to 4 are accepted; -1 was dealt with above.
        if (index < 0 || index >= items.size())
            throw problem(QStringLiteral("%1 is %2, outside its list (0 to %3).")
                              .arg(fieldName)
                              .arg(index)
                              .arg(items.size() - 1));
        applied.*field.Choice = items[index];
    }
    choices = applied;
}

RecConversionChoices StartUpChoices()
{
    RecConversionChoices choices;
    // The last entries of the type and quality lists are the start-up output type and quality.
    choices.OutputType = GetOutputTypeList().last().toInt();
    choices.Quality = GetQualityList().last().toInt();
    choices.AspectRatio = DefaultChoice(GetAspectRatioList());
    choices.VideoBitrate = DefaultChoice(GetVideoBitrateList());
    choices.AudioBitrate = DefaultChoice(GetAudioBitrateList());
    choices.AudioChannels = DefaultChoice(GetAudioChannelList());
    choices.FrameRate = DefaultChoice(GetFrameRateList());
    choices.AudioSample = DefaultChoice(GetAudioSampleList());
    choices.Volume = DefaultChoice(GetVolumeList());
    choices.VideoSize = DefaultChoice(GetVideoSizeList());
    choices.OutputFolder = DefaultOutputFolder();
    ApplyQualityProfile(choices);
    return choices;
}

void ApplyQualityProfile(RecConversionChoices &choices)
{
    // Only the five built-in quality levels 0 to 4 have profiles in the type's list; any other
    // value leaves the choices untouched.
    if (choices.Quality < 0 || choices.Quality > 4)
        return;
    const QStringList profiles = GetProfileListOfType(choices.OutputType);
    if (profiles.isEmpty())
        return;
    // The quality level indexes the type's profile list; a profile with fewer than six fields sets
    // only the fields it has.
    const QStringList fields = TextHelpers::SplitByDelimiter(profiles[choices.Quality], QLatin1Char('|'));
    for (int i = 0; i < int(ProfileFields().size()) && i < fields.size(); ++i) {
        // "none" leaves that choice as it stood.
        if (fields[i] == QLatin1String("none"))
            continue;
        const ProfileField &field = ProfileFields()[i];
        choices.*field.Choice = ChoiceAt(field.List(), ProfileFieldToIndex(fields[i]));
    }
}

void ApplyShownProfile(RecConversionChoices &choices, const TProfileStore &store)
{
    if (choices.Quality < FirstCustomProfile) {
        ApplyQualityProfile(choices);
        return;
    }
    // The name must match a stored header in its case exactly here, while Read finds a section
    // whatever its case.
    if (!store.Names().contains(choices.CustomProfileName))
        throw EProfileError(ProfileProblem(choices.CustomProfileName, QStringLiteral("it is not stored."), store.Path()));
    // CustomProfile is set before the string is checked, so it keeps the stored text even when the
    // check below throws.
    choices.CustomProfile = store.Read(choices.CustomProfileName);
    ApplyCustomProfileString(choices, choices.CustomProfileName, choices.CustomProfile, store.Path());
}
