#include "ProgressReport.h"

#include <QRegularExpression>

#include "AppErrors.h"
#include "ProgressLine.h"
#include "TextHelpers.h"

namespace {

const QLatin1String NoTimeYet("10000000000");

// The digits that follow the first "." of a time field, as a fraction.
double FractionOf(const QString &timeField)
{
    const int point = timeField.indexOf(QLatin1Char('.'));
    double fraction = 0, scale = 0.1;
    for (int i = point + 1; point >= 0 && i < timeField.size() && timeField[i].isDigit(); ++i, scale /= 10)
        fraction += timeField[i].digitValue() * scale;
    return fraction;
}

} // namespace

std::optional<RecProgressReport> ReadProgressReport(const QString &text)
{
    const std::optional<std::string> timeField = ProgressTimeField(text.toStdString());
    if (!timeField)
        return std::nullopt;
    RecProgressReport report;
    report.TimeField = QString::fromStdString(*timeField);
    report.WholeSeconds = TextHelpers::SplitByDelimiter(report.TimeField, QLatin1Char('.')).value(0);
    if (report.TimeField.isEmpty() || report.WholeSeconds == NoTimeYet)
        return report;
    try {
        // The whole seconds are read as any number field is; the fraction
        // follows their sign, so that rounding toward zero gives them back.
        const double whole = TextHelpers::TextToNumber(report.WholeSeconds);
        const double fraction = FractionOf(report.TimeField);
        report.Seconds = whole < 0 ? whole - fraction : whole + fraction;
    } catch (const EConvertError &) {
        // A lone sign is no time.
    }
    return report;
}

std::optional<RecProgressReport> LatestProgressReport(const QString &chunk)
{
    std::optional<RecProgressReport> latest;
    for (const QString &line : chunk.split(QRegularExpression(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts)) {
        if (auto report = ReadProgressReport(line))
            latest = std::move(report);
    }
    return latest;
}

double LatestReportedSeconds(const QString &chunk, double previous)
{
    const auto report = LatestProgressReport(chunk);
    return report && report->Seconds ? *report->Seconds : previous;
}
