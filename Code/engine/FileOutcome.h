#pragma once

#include <QString>

#include "ConversionJob.h"

class TConsoleRunner;

// How one file of a batch ended.
enum class TFileOutcome { Converted, Failed, Stopped };

// What the runner saw of one file's conversion.
struct RecRunReport
{
    // False when the encoder could not be started or was never tried.
    bool Started = false;
    int ExitCode = -1;
    bool StatusReported = true;
    qint64 ProcessId = 0;
    // Why the encoder could not be started; empty when it was never tried.
    QString StartError;
    // The encoder's output, or at least its end.
    QString Output;

    // The report of the runner's last run.
    static RecRunReport Of(const TConsoleRunner &runner, bool started, const QString &output);
};

// How one file ended: the one record of it that the log, the window's
// end-of-batch message, the batch's lines, summary and report all read.
struct RecFileResult
{
    QString SourceFile;
    TFileOutcome Outcome = TFileOutcome::Failed;
    // For a failed file: why, in the words the log, the window's end-of-batch
    // message and the batch's summary all use.
    QString Reason;
    // Where the output is; another name than the job's when its own was
    // taken by another program while the file was converted.
    QString OutputPath;
    // For a converted file: the seconds of sound written, as the encoder's
    // last report gives them (the source may hold less than it states), and
    // the output's size.
    double SoundSeconds = 0;
    qint64 Bytes = 0;
    // The encoder's processor time for the file; below zero when unknown.
    double EncoderCpuSeconds = -1;
    // For a converted file with "Original Sound": whether its sound was
    // copied or encoded, and why, in a few words ("copied", "encoded: the
    // sound is Opus"); empty otherwise.
    QString SoundOutcome;
};

// Finishes one file, the same way for every driver: a file counts as
// converted only when the encoder reported success and a non-empty file
// stands at the final name. A finished file whose name another program took
// meanwhile is published under the next free name (and that is logged).
// Otherwise the partial output is removed and the outcome is stopped (when
// a stop was asked) or failed, with its reason logged. The output name's
// reservation is given back in every case.
RecFileResult FinishConversion(const RecConversionJob &job, const RecRunReport &run, bool stopAsked);

// What counts as a whole output, the one rule. A file the encoder reported
// finished is whole when it stands at its name as a regular, non-empty file:
// the encoder writes under a hidden name and publishes the complete file in
// one step. A file found from an earlier run (with --skip-existing) must also
// hold a sound stream the media library reads; *seconds is then its length.
bool IsPublishedOutput(const QString &path);
bool IsWholeOutput(const QString &path, double *seconds = nullptr);
