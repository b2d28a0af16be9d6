// The preview's operations of the conversion controller and the common
// services object. They drive the main window's player and its display.
#include <QLabel>
#include <QProgressBar>

#include "AppErrors.h"
#include "FuncObjects.h"
#include "PreviewGraph.h"
#include "SegmentMath.h"
#include "Unit_CommonLib.h"
#include "Unit_Convert.h"
#include "UnitCustomProc.h"

namespace {

// Tells, at the foot of the preview, why a file does not play or what it
// plays without; hidden when there is nothing to tell.
void ShowPreviewMessage(TFrmMainForm *form, const QString &text)
{
    auto *label = form->pnlMediaView->findChild<QLabel *>(QStringLiteral("lblPreviewMessage"));
    if (!label) {
        if (text.isEmpty())
            return;
        label = new QLabel(form->pnlMediaView);
        label->setObjectName(QStringLiteral("lblPreviewMessage"));
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignCenter);
        label->setAutoFillBackground(true);
        label->setStyleSheet(QStringLiteral("QLabel { background: rgba(0, 0, 0, 170); color: white; padding: 3px; }"));
    }
    const QRect area = form->pnlMediaView->contentsRect();
    label->setText(text);
    label->setAccessibleName(text);
    const int height = label->heightForWidth(area.width());
    label->setGeometry(area.left(), area.bottom() + 1 - height, area.width(), height);
    label->setVisible(!text.isEmpty());
    label->raise();
}

// The failed state, as after a file that does not load or one that stops
// through a fault: the player is emptied, the logo shown and the reason
// written over the preview.
// A file that fails to load leaves IsPlaying as it was; one that stops
// through a fault is no longer playing.
void ShowFailedPreview(TFrmMainForm *form, const QString &reason, bool whilePlaying)
{
    AppFunc->WriteLog(QStringLiteral("Playing Video error."));
    form->dstrckbrMainform->SetTicking(false);
    form->LastTickSeconds = -1;
    form->FilterGraph->ClearGraph();
    CustomProc->PreviewFailed = true;
    if (whilePlaying)
        CustomProc->IsPlaying = false;
    form->panLogo->show();
    ShowPreviewMessage(form, reason.isEmpty() ? QStringLiteral("The preview cannot play this file.") : reason);
}

} // namespace

void TCustomProc::PlayVideoFile(const QString &fileName)
{
    TFrmMainForm *form = FrmMainForm;
    if (!form || !form->FilterGraph)
        return;
    TFilterGraph &graph = *form->FilterGraph;
    form->dstrckbrMainform->SetTicking(false);
    form->LastTickSeconds = -1;
    graph.SetActive(false);
    graph.ClearGraph();
    graph.SetActive(true);
    graph.OnPlaybackFailed = [](const QString &reason) {
        if (FrmMainForm && FrmMainForm->FilterGraph)
            ShowFailedPreview(FrmMainForm, reason, true);
    };
    bool rendered = false;
    try {
        rendered = graph.RenderFile(fileName);
        CommonLib->PlayingFile = fileName;
    } catch (const std::exception &) {
        CommonLib->PlayingFile.clear();
    }
    if (!rendered) {
        ShowFailedPreview(form, graph.FailureReason(), false);
        return;
    }
    PreviewFailed = false;
    try {
        graph.Run();
        IsPlaying = true;
        form->panLogo->hide();
        form->dstrckbrMainform->SetTicking(true);
        ShowPreviewMessage(form, graph.PlaybackNote());
    } catch (const std::exception &) {
        form->panLogo->show();
        ShowPreviewMessage(form, QStringLiteral("The preview cannot play this file."));
    }
}

void TCustomProc::ResumeVideo()
{
    TFrmMainForm *form = FrmMainForm;
    if (!form || !form->FilterGraph || !form->FilterGraph->Active())
        return;
    try {
        form->FilterGraph->Run();
        IsPlaying = true;
        form->panLogo->hide();
        form->LastTickSeconds = -1;
        form->dstrckbrMainform->SetTicking(true);
    } catch (const std::exception &) {
        form->panLogo->show();
    }
}

void TCustomProc::PauseVideo()
{
    TFrmMainForm *form = FrmMainForm;
    if (!form || !form->FilterGraph || !form->FilterGraph->Active())
        return;
    try {
        form->FilterGraph->Pause();
        IsPlaying = false;
        form->dstrckbrMainform->SetTicking(false);
        form->LastTickSeconds = -1;
        form->panLogo->hide();
    } catch (const std::exception &) {
        form->panLogo->show();
    }
}

void TCustomProc::StopVideo()
{
    TFrmMainForm *form = FrmMainForm;
    if (!form || !form->FilterGraph || !form->FilterGraph->Active())
        return;
    form->dstrckbrMainform->SetTicking(false);
    form->LastTickSeconds = -1;
    try {
        TFilterGraph &graph = *form->FilterGraph;
        graph.Stop();
        graph.SetActive(false);
        graph.ClearGraph();
        CommonLib->PlayingFile.clear();
        PreviewFailed = false;
        form->pnlCurTime->setText(SegmentMath::ClockText(0));
        IsPlaying = false;
        form->panLogo->show();
        ShowPreviewMessage(form, QString());
        form->dstrckbrMainform->Position = 0;
        form->pbPlayState->setValue(0);
    } catch (const std::exception &) {
        form->panLogo->show();
        form->pbPlayState->setValue(0);
    }
}

void TCommonLib::SeekVideo(TFilterGraph *graph, qint64 ms) const
{
    if (!graph || !graph->Active() || !graph->SetPositionMs(ms))
        throw EAppError(QStringLiteral("The preview has no file to move in."));
    if (FrmMainForm)
        FrmMainForm->LastTickSeconds = -1;
}
