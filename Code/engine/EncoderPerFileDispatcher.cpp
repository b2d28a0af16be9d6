#include "EncoderPerFileDispatcher.h"

#include <QCoreApplication>

#include "AdvanceSystem.h"
#include "FuncObjects.h"
#include "PlatformLayer.h"

void TEncoderPerFileDispatcher::Settle(bool pausing, int pauseMs) const
{
    QCoreApplication::processEvents();
    if (pausing)
        Platform().Pause(pauseMs);
    else if (m_hooks.Repaint)
        m_hooks.Repaint();
}

void TEncoderPerFileDispatcher::Run(TConversionQueue &queue)
{
    while (auto file = queue.TakeNext()) {
        TAdvanceSystem runner;
        // Without the pauses the next file starts once the encoder has ended
        // and the progress window shows it.
        const bool pausing = !m_hooks.Pauses || m_hooks.Pauses();
        runner.SetPauseEndsWithProgram(!pausing);
        Settle(pausing, 2000);
        QCoreApplication::processEvents();

        RecRunReport run;
        // A stop confirmed before the encoder started converts nothing more.
        if (!queue.StopAsked()) {
            m_current = &runner;
            const bool started = runner.RunConsoleProgram(
                file->Formed.CommandLine, [&queue, &file](const QString &chunk) { queue.TakeOutput(*file, chunk); });
            m_current = nullptr;
            run = RecRunReport::Of(runner, started, file->OutputTail);
        }
        queue.Finish(*file, run);
        // A stopped file has nothing left to show: the batch ends at once,
        // and a Convert pressed meanwhile need not wait for the pause.
        Settle(pausing && !queue.StopAsked(), 3000);
        // Only the encoders this program started are waited for.
        while (SysFunc->FindProcessID(QStringLiteral("evc.exe")) != 0) {
            Platform().Pause(100);
            QCoreApplication::processEvents();
        }
    }
}

void TEncoderPerFileDispatcher::StopEncoders()
{
    if (m_hooks.StopEncoders)
        m_hooks.StopEncoders();
    else if (m_current)
        m_current->TerminateChild();
}
