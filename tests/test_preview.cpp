// The preview player and the segment bar: the bar's arithmetic, the
// player's states with a fake player, the thumbs writing the rows, and video
// frames turned into pictures.
#include <cstring>
#include <functional>

#include <QLabel>
#include <QProgressBar>
#include <QTreeWidget>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <gtest/gtest.h>

#include "FakeGraph.h"
#include "FakePlatform.h"
#include "SegmentBar.h"
#include "SegmentMath.h"
#include "WindowsTest.h"
#include "Unit_CommonLib.h"
#include "Unit_Convert.h"
#include "UnitCustomProc.h"

namespace {

using namespace SegmentMath;

// --- Arithmetic ---------------------------------------------------------------------

struct ThumbTimeCase
{
    // Used as the generated test name.
    const char *Name;
    bool StartThumb;
    int Width;      // wL for the start thumb, wR for the end thumb
    // Duration is in seconds; Percent and Seconds are the expected results for the thumb's offset.
    int Duration;
    int Percent;
    int Seconds;
};

class ThumbTime : public ::testing::TestWithParam<ThumbTimeCase>
{
};

// The thumb's width becomes an offset, the offset a whole percent of the bar, and that percent of
// the duration becomes seconds; both steps are checked in each case.
TEST_P(ThumbTime, OffsetGivesPercentAndSeconds)
{
    const ThumbTimeCase &c = GetParam();
    const int offset = c.StartThumb ? StartOffset(c.Width) : EndOffset(c.Width);
    EXPECT_EQ(OffsetPercent(offset), c.Percent);
    EXPECT_EQ(PercentSeconds(OffsetPercent(offset), c.Duration), c.Seconds);
}

// Width 1 is the start thumb at 0 percent and the end thumb at 100; width 217 gives the opposite
// ends. Start width 109 is the half, 30 of 60 seconds; the 7201-second file checks that 100
// percent gives the full duration; a zero duration gives 0 seconds whatever the percent, here 77.
INSTANTIATE_TEST_SUITE_P(
    Cases, ThumbTime,
    ::testing::Values(ThumbTimeCase{"StartAtLeftEnd", true, 1, 60, 0, 0},
                      ThumbTimeCase{"EndAtRightEnd", false, 1, 60, 100, 60},
                      ThumbTimeCase{"EndAtRightEndLongFile", false, 1, 7201, 100, 7201},
                      ThumbTimeCase{"StartOffset108Of60s", true, 109, 60, 50, 30},
                      ThumbTimeCase{"StartAgainstEndThumb", true, 217, 60, 100, 60},
                      ThumbTimeCase{"EndAtLeftmost", false, 217, 60, 0, 0},
                      ThumbTimeCase{"NoDurationYet", false, 50, 0, 77, 0}),
    [](const auto &info) { return std::string(info.param.Name); });

// Start, End and Duration are a row's times in seconds; Current holds the thumbs' widths before,
// Expected after.
struct PlaceCase
{
    const char *Name;
    int Start, End, Duration;
    ThumbWidths Current;
    ThumbWidths Expected;
};

class Placing : public ::testing::TestWithParam<PlaceCase>
{
};

TEST_P(Placing, RowPlacesThumbs)
{
    const PlaceCase &c = GetParam();
    // PlaceThumbs turns a row's start and end into thumb widths and returns the current widths
    // unchanged when nothing is placed.
    EXPECT_EQ(PlaceThumbs(c.Start, c.End, c.Duration, c.Current), c.Expected);
}

// A quarter of the bar's 218 pixels is 54.5 and three quarters 163.5, so the 55 and 165 cases
// check that a half pixel rounds to the even side; a start under 2 pixels from the left end, or an
// end under 3 from the right end, leaves that thumb at width 1; a zero duration keeps the current
// widths.
INSTANTIATE_TEST_SUITE_P(
    Cases, Placing,
    ::testing::Values(PlaceCase{"WholeFile", 0, 60, 60, {40, 40}, {1, 1}},
                      PlaceCase{"SecondHalf", 30, 60, 60, {1, 1}, {110, 1}},
                      PlaceCase{"HalfRoundsDownToEven", 1, 4, 4, {1, 1}, {55, 1}},
                      PlaceCase{"HalfRoundsUpToEven", 3, 4, 4, {1, 1}, {165, 1}},
                      PlaceCase{"LeftMovesFromTwoPixels", 2, 218, 218, {1, 1}, {3, 1}},
                      PlaceCase{"LeftStaysUnderTwoPixels", 1, 218, 218, {1, 1}, {1, 1}},
                      PlaceCase{"RightStaysUnderThreePixels", 0, 216, 218, {1, 1}, {1, 1}},
                      PlaceCase{"RightMovesFromThreePixels", 0, 215, 218, {1, 1}, {1, 4}},
                      PlaceCase{"ZeroDurationKeepsThumbs", 10, 20, 0, {30, 40}, {30, 40}}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST(RegionStep, ModifiersChooseTheStep)
{
    // The step is 1 with Ctrl alone, 10 with Shift alone, and 5 otherwise: no modifier, both
    // together, Alt, or a second button held with the clicked one.
    EXPECT_EQ(RegionStep(Qt::LeftButton, Qt::LeftButton, Qt::ControlModifier), 1);
    EXPECT_EQ(RegionStep(Qt::RightButton, Qt::RightButton, Qt::ShiftModifier), 10);
    EXPECT_EQ(RegionStep(Qt::LeftButton, Qt::LeftButton, Qt::NoModifier), 5);
    EXPECT_EQ(RegionStep(Qt::LeftButton, Qt::LeftButton, Qt::ControlModifier | Qt::ShiftModifier), 5);
    EXPECT_EQ(RegionStep(Qt::LeftButton, Qt::LeftButton | Qt::RightButton, Qt::ControlModifier), 5);
    EXPECT_EQ(RegionStep(Qt::LeftButton, Qt::LeftButton, Qt::AltModifier), 5);
}

struct RegionCase
{
    const char *Name;
    // Where and Button are the click; Step is its distance; Left, Right and Middle are the region
    // widths before it; an Expected of {} leaves Done false, meaning nothing moves.
    Region Where;
    Qt::MouseButton Button;
    int Step, Left, Right, Middle;
    RegionMove Expected;
};

class RegionClicks : public ::testing::TestWithParam<RegionCase>
{
};

TEST_P(RegionClicks, StepOrNothing)
{
    const RegionCase &c = GetParam();
    // RegionMove tells whether a thumb moves, which one and its new width; the last two count only
    // when Done is true.
    const RegionMove move = RegionClick(c.Where, c.Button, c.Step, c.Left, c.Right, c.Middle);
    EXPECT_EQ(move.Done, c.Expected.Done);
    if (c.Expected.Done) {
        EXPECT_EQ(move.StartThumb, c.Expected.StartThumb);
        EXPECT_EQ(move.NewWidth, c.Expected.NewWidth);
    }
}

// On the left region the right button moves the start thumb from 20 to 15 and the left button to
// 25, never under width 1. A step into the middle needs more middle than the step: 10 of 10 does
// nothing, 11 moves 100 to 110. The right button on the middle or right region takes the end thumb
// from 1 to 6; the left button on the right region shrinks it only while width 1 remains, 6 to 1
// but not 5 to 0. The middle button moves nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegionClicks,
    ::testing::Values(RegionCase{"CtrlRightOnLeftAtEnd", Region::Left, Qt::RightButton, 1, 1, 1, 216, {}},
                      RegionCase{"RightOnLeft", Region::Left, Qt::RightButton, 5, 20, 1, 197, {true, true, 15}},
                      RegionCase{"LeftOnLeft", Region::Left, Qt::LeftButton, 5, 20, 1, 197, {true, true, 25}},
                      RegionCase{"ShiftLeftOnMiddleOfTen", Region::Middle, Qt::LeftButton, 10, 100, 108, 10, {}},
                      RegionCase{"ShiftLeftOnMiddleOfEleven", Region::Middle, Qt::LeftButton, 10, 100, 107, 11,
                                 {true, true, 110}},
                      RegionCase{"RightOnMiddle", Region::Middle, Qt::RightButton, 5, 1, 1, 216, {true, false, 6}},
                      RegionCase{"RightOnRight", Region::Right, Qt::RightButton, 5, 1, 1, 216, {true, false, 6}},
                      RegionCase{"LeftOnRightAtEnd", Region::Right, Qt::LeftButton, 5, 1, 5, 212, {}},
                      RegionCase{"LeftOnRight", Region::Right, Qt::LeftButton, 5, 1, 6, 211, {true, false, 1}},
                      RegionCase{"MiddleButton", Region::Middle, Qt::MiddleButton, 5, 1, 1, 216, {}}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST(Clock, FormatsHoursUncapped)
{
    // Hours are padded to two digits but not limited to them, so 100 hours and 59 seconds shows as
    // 100:00:59.
    EXPECT_EQ(ClockText(0), QStringLiteral("00:00:00"));
    EXPECT_EQ(ClockText(3661), QStringLiteral("01:01:01"));
    EXPECT_EQ(ClockText(100 * 3600 + 59), QStringLiteral("100:00:59"));
}

TEST(Clock, EndMarkByTextOrSteppedOver)
{
    // Arguments are the clock text shown now, the end mark, and the previous and current second;
    // the mark is reached when the text matches it or when the seconds pass over it between ticks.
    const QString mark = QStringLiteral("00:00:10");
    EXPECT_TRUE(EndMarkReached(QStringLiteral("00:00:10"), mark, 9, 10));
    EXPECT_TRUE(EndMarkReached(QStringLiteral("00:00:11"), mark, 9, 11));
    // From 10 to 11 the mark was already reached on the previous tick, so it is not reported
    // again.
    EXPECT_FALSE(EndMarkReached(QStringLiteral("00:00:11"), mark, 10, 11));
    EXPECT_FALSE(EndMarkReached(QStringLiteral("00:00:11"), mark, -1, 11));  // first tick after a seek
    EXPECT_FALSE(EndMarkReached(QStringLiteral("00:00:09"), mark, 8, 9));
    // An empty mark is never reached.
    EXPECT_FALSE(EndMarkReached(QStringLiteral("00:00:09"), QString(), 8, 9));
}

TEST(SegmentBarWidget, ThumbsNeverPassAndRegionsKeepOnePixel)
{
    // A fresh bar has width 1 at each side and 216 between, 218 pixels in all.
    TSegmentBar bar;
    EXPECT_EQ(bar.LeftWidth(), 1);
    EXPECT_EQ(bar.RightWidth(), 1);
    EXPECT_EQ(bar.MiddleWidth(), 216);
    // Widths are clamped: 0 becomes 1, and 500 stops at 217, where the middle is empty and the
    // right width is still 1.
    bar.SetLeftWidth(0);
    EXPECT_EQ(bar.LeftWidth(), 1);
    bar.SetLeftWidth(500);
    EXPECT_EQ(bar.MiddleWidth(), 0);
    EXPECT_EQ(bar.LeftWidth(), 217);
    // With the middle used up the end thumb has no room, so SetRightWidth reports false; the
    // thumbs' positions and the right region's edge are then checked as they stand.
    EXPECT_FALSE(bar.SetRightWidth(5));
    EXPECT_EQ(bar.EndThumb->x(), bar.StartThumb->x() + 20);
    EXPECT_EQ(bar.RightRegion->geometry().right(), 258);
}

// --- The player's states and the thumbs, in the window -------------------------------------

class PreviewTest : public WindowsTest
{
protected:
    void SetUp() override
    {
        // The fake graph replaces the player; MarkDurationSeconds, EndMarkText and MarksPlaced
        // live outside the windows and are reset so nothing carries over from the previous test.
        WindowsTest::SetUp();
        m_graph = InstallFakeGraph(*m_main);
        MarkDurationSeconds = 0;
        EndMarkText.clear();
        MarksPlaced = false;
    }

    QTreeWidget *List() const { return m_main->dxTreeSourceFileInfo; }
    QTreeWidgetItem *Row(int i) const { return List()->topLevelItem(i); }
    void Select(std::initializer_list<int> rows)
    {
        // The selection is cleared first so only the listed rows end up selected.
        List()->clearSelection();
        for (int i : rows)
            Row(i)->setSelected(true);
    }
    // isHidden is used rather than isVisible, so the answer depends on the logo's own flag and not
    // on whether the window is on screen.
    bool LogoShown() const { return !m_main->panLogo->isHidden(); }
    QString PreviewMessage() const
    {
        // The label is looked up by object name; a missing or hidden label reads as no message.
        const auto *label = m_main->pnlMediaView->findChild<QLabel *>(QStringLiteral("lblPreviewMessage"));
        return label && label->isVisible() ? label->text() : QString();
    }
    // The clock is driven by hand through Tick, so each test decides when the position is read.
    bool Ticking() const { return m_main->dstrckbrMainform->Ticking(); }
    void Tick() { m_main->dstrckbrMainform->Tick(); }

    TFakeGraph *m_graph = nullptr;
};

TEST_F(PreviewTest, StartThumbAtHalfOfSixtySecondsWritesStartAndCut)
{
    AddRow(QStringLiteral("/m/a.mp4"), QStringLiteral("00:01:00"));
    Select({0});
    // Clicking the row sets the marks to its 60-second duration; only then does a width turn into
    // a time.
    m_main->actDxTreeListOnClickExecute();
    // Width 109 is half the bar, so the start becomes 30 seconds and the cut, end minus start,
    // also 30 seconds.
    m_main->Panel1->SetLeftWidth(109);
    m_main->Splitter1Moved();
    EXPECT_EQ(Row(0)->text(colStartTime), QStringLiteral("00:00:30"));
    EXPECT_EQ(Row(0)->text(colCutTime), QStringLiteral("00:00:30"));
    EXPECT_TRUE(m_graph->Seeks.isEmpty());  // nothing loaded: the failed seek is ignored
}

TEST_F(PreviewTest, StartThumbSeeksThePlayingFileOnceMarksArePlaced)
{
    AddRow(QStringLiteral("/m/a.mp4"), QStringLiteral("00:01:00"));
    Select({0});
    m_main->actDxTreeListOnClickExecute();
    m_main->dxTreeSourceFileInfoDblClick();
    m_main->Panel1->SetLeftWidth(109);
    m_main->Splitter1Moved();
    // With the file loaded by the double-click, the same move seeks the player to 30000
    // milliseconds.
    EXPECT_EQ(m_graph->Seeks, QList<qint64>{30000});
}

TEST_F(PreviewTest, EndThumbAtRightEndGivesFullDurationAndEndMark)
{
    AddRow(QStringLiteral("/m/a.mp4"), QStringLiteral("00:01:40"), QStringLiteral("00:00:10"),
           QStringLiteral("00:00:50"));
    Select({0});
    m_main->actDxTreeListOnClickExecute();
    // Right width 1 puts the end at the full 100 seconds; the cut becomes 100 minus the 10-second
    // start, 90, and the end mark follows the new end.
    m_main->Panel1->SetRightWidth(1);
    m_main->Splitter2Moved();
    EXPECT_EQ(Row(0)->text(colEndTime), QStringLiteral("00:01:40"));
    EXPECT_EQ(Row(0)->text(colCutTime), QStringLiteral("00:01:30"));
    EXPECT_EQ(EndMarkText, QStringLiteral("00:01:40"));
}

TEST_F(PreviewTest, ThumbMovedBeforeAnyRowClickedWritesZeroAndDoesNotSeek)
{
    AddRow(QStringLiteral("/m/a.mp4"), QStringLiteral("00:01:00"));
    Select({0});
    m_main->dxTreeSourceFileInfoDblClick();  // loaded, but the marks were never placed
    // With zero duration the width gives 00:00:00, and nothing is sought.
    MarkDurationSeconds = 0;
    m_main->Panel1->SetLeftWidth(109);
    m_main->Splitter1Moved();
    EXPECT_EQ(Row(0)->text(colStartTime), QStringLiteral("00:00:00"));
    EXPECT_TRUE(m_graph->Seeks.isEmpty());
}

TEST_F(PreviewTest, SeveralSelectedRowsEachGetTheTimeAndTheirOwnCut)
{
    AddRow(QStringLiteral("/m/a.mp4"), QStringLiteral("00:01:00"), QStringLiteral("00:00:00"), QStringLiteral("00:00:50"));
    AddRow(QStringLiteral("/m/b.mp4"), QStringLiteral("00:02:00"), QStringLiteral("00:00:00"), QStringLiteral("00:01:40"));
    Select({0});
    // The marks come from row 0's 60 seconds; both selected rows then get the same 30-second
    // start, though row 1 lasts 120.
    m_main->actDxTreeListOnClickExecute();
    Select({0, 1});
    m_main->Panel1->SetLeftWidth(109);
    m_main->Splitter1Moved();
    EXPECT_EQ(Row(0)->text(colStartTime), QStringLiteral("00:00:30"));
    EXPECT_EQ(Row(1)->text(colStartTime), QStringLiteral("00:00:30"));
    // Each cut uses its own row's end: 50 minus 30 is 20 seconds, 100 minus 30 is 70, shown as
    // 00:01:10.
    EXPECT_EQ(Row(0)->text(colCutTime), QStringLiteral("00:00:20"));
    EXPECT_EQ(Row(1)->text(colCutTime), QStringLiteral("00:01:10"));
}

TEST_F(PreviewTest, RegionClicksThatHaveNoRoomDoNothing)
{
    AddRow(QStringLiteral("/m/a.mp4"), QStringLiteral("00:01:00"), QStringLiteral("00:00:07"), QStringLiteral("00:00:50"));
    Select({0});
    // The marks are set directly instead of by a row click, so the row's 7-second start stays as
    // written until a thumb really moves.
    MarkDurationSeconds = 60;
    // A Ctrl right click, a step of 1, finds no room: the start thumb keeps width 1 and the row
    // its 7-second start.
    m_main->Panel2MouseDown(Qt::RightButton, Qt::RightButton, Qt::ControlModifier);
    EXPECT_EQ(m_main->Panel1->LeftWidth(), 1);
    EXPECT_EQ(Row(0)->text(colStartTime), QStringLiteral("00:00:07"));

    // With 100 and 108 the middle is exactly 10, the Shift step, so the click that follows moves
    // nothing.
    m_main->Panel1->SetLeftWidth(100);
    m_main->Panel1->SetRightWidth(108);
    ASSERT_EQ(m_main->Panel1->MiddleWidth(), 10);
    m_main->Panel4MouseDown(Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(m_main->Panel1->LeftWidth(), 100);
    EXPECT_EQ(Row(0)->text(colStartTime), QStringLiteral("00:00:07"));

    // With room, the same click steps the start thumb and rewrites the row.
    m_main->Panel4MouseDown(Qt::LeftButton, Qt::LeftButton, Qt::ControlModifier);
    // The Ctrl click's step of 1 fits: width 101, and the start is rewritten from 7 to 27 seconds.
    EXPECT_EQ(m_main->Panel1->LeftWidth(), 101);
    EXPECT_EQ(Row(0)->text(colStartTime), QStringLiteral("00:00:27"));
}

TEST_F(PreviewTest, RowClickPlacesThumbsWithoutRewritingTheRow)
{
    // Row 0's start of 30 in 60 seconds gives left width 110, and its end at the full duration
    // right width 1; the start text stays as written.
    AddRow(QStringLiteral("/m/a.mp4"), QStringLiteral("00:01:00"), QStringLiteral("00:00:30"), QStringLiteral("00:01:00"));
    AddRow(QStringLiteral("/m/zero.mp4"), QStringLiteral("00:00:00"), QStringLiteral("00:00:00"), QStringLiteral("00:00:00"));
    Select({0});
    m_main->actDxTreeListOnClickExecute();
    EXPECT_EQ(m_main->Panel1->LeftWidth(), 110);
    EXPECT_EQ(m_main->Panel1->RightWidth(), 1);
    EXPECT_EQ(MarkDurationSeconds, 60);
    EXPECT_TRUE(MarksPlaced);
    EXPECT_EQ(Row(0)->text(colStartTime), QStringLiteral("00:00:30"));

    // A row of no duration leaves the thumbs where they are.
    Select({1});
    // A zero duration leaves the thumbs in place but sets the mark duration to 0.
    m_main->actDxTreeListOnClickExecute();
    EXPECT_EQ(m_main->Panel1->LeftWidth(), 110);
    EXPECT_EQ(MarkDurationSeconds, 0);
}

TEST_F(PreviewTest, ClickOnTheLoadedFilesRowKeepsPreviewAndThumbs)
{
    AddRow(QStringLiteral("/m/a.mp4"), QStringLiteral("00:01:00"), QStringLiteral("00:00:30"));
    Select({0});
    m_main->dxTreeSourceFileInfoDblClick();
    // The thumb is moved by hand; a click on the row of the file already loaded must not move it
    // back or stop the preview.
    m_main->Panel1->SetLeftWidth(50);
    m_main->actDxTreeListOnClickExecute();
    EXPECT_EQ(m_main->Panel1->LeftWidth(), 50);
    EXPECT_TRUE(CustomProc->IsPlaying);
    EXPECT_EQ(CommonLib->PlayingFile, QStringLiteral("/m/a.mp4"));
}

TEST_F(PreviewTest, TransitionsBetweenEmptyPlayingAndPaused)
{
    AddRow(QStringLiteral("/m/a.mp4"), QStringLiteral("00:01:00"));
    AddRow(QStringLiteral("/m/b.mp4"), QStringLiteral("00:01:00"));
    Select({0});
    EXPECT_TRUE(LogoShown());

    m_main->btnPlayClick();  // empty -> playing
    EXPECT_TRUE(CustomProc->IsPlaying);
    EXPECT_EQ(CommonLib->PlayingFile, QStringLiteral("/m/a.mp4"));
    EXPECT_EQ(m_graph->Now, TFakeGraph::State::Running);
    EXPECT_FALSE(LogoShown());
    EXPECT_TRUE(Ticking());

    m_main->btnPauseClick();  // playing -> paused
    EXPECT_FALSE(CustomProc->IsPlaying);
    EXPECT_EQ(m_graph->Now, TFakeGraph::State::Paused);
    EXPECT_FALSE(LogoShown());
    EXPECT_FALSE(Ticking());

    // Resuming from pause uses the graph already built, so there is still one render.
    m_main->btnPlayClick();  // paused -> playing
    EXPECT_TRUE(CustomProc->IsPlaying);
    EXPECT_EQ(m_graph->Renders.size(), 1);

    m_main->dxTreeSourceFileInfoDblClick();  // same row: playing -> paused
    EXPECT_EQ(m_graph->Now, TFakeGraph::State::Paused);

    Select({1});
    m_main->dxTreeSourceFileInfoDblClick();  // another file: playing the new file
    EXPECT_EQ(CommonLib->PlayingFile, QStringLiteral("/m/b.mp4"));
    EXPECT_TRUE(CustomProc->IsPlaying);

    // The clock is set to a nonzero time so the stop can be seen resetting it.
    m_main->pnlCurTime->setText(QStringLiteral("00:00:42"));
    m_main->RzBmpButton1Click();  // any -> empty
    EXPECT_TRUE(CommonLib->PlayingFile.isEmpty());
    EXPECT_FALSE(CustomProc->IsPlaying);
    EXPECT_FALSE(m_graph->Active());
    EXPECT_TRUE(LogoShown());
    EXPECT_FALSE(Ticking());
    EXPECT_EQ(m_main->pnlCurTime->text(), QStringLiteral("00:00:00"));
}

TEST_F(PreviewTest, ClickOnAnotherRowAndRemovingRowsStopThePreview)
{
    AddRow(QStringLiteral("/m/a.mp4"), QStringLiteral("00:01:00"));
    AddRow(QStringLiteral("/m/b.mp4"), QStringLiteral("00:01:00"));
    // Plays row 0 and asserts that the preview started, the state each removal below begins from.
    const auto playFirst = [&] {
        Select({0});
        m_main->dxTreeSourceFileInfoDblClick();
        ASSERT_TRUE(CustomProc->IsPlaying);
    };
    playFirst();
    Select({1});
    // A single click on a different row ends the preview.
    m_main->actDxTreeListOnClickExecute();
    EXPECT_TRUE(CommonLib->PlayingFile.isEmpty());

    playFirst();
    Select({1});
    // Removing a row that is not the playing one still ends the preview.
    m_main->btnRemoveFileClick();
    EXPECT_TRUE(CommonLib->PlayingFile.isEmpty());
    EXPECT_EQ(List()->topLevelItemCount(), 1);

    playFirst();
    List()->clearSelection();
    // With nothing selected the Delete key removes no row, the count stays 1, yet the preview
    // still ends.
    m_main->dxTreeSourceFileInfoKeyDown(Qt::Key_Delete);
    EXPECT_TRUE(CommonLib->PlayingFile.isEmpty());
    EXPECT_EQ(List()->topLevelItemCount(), 1);

    playFirst();
    // Clearing the list ends the preview and leaves no rows.
    m_main->btnClearFileClick();
    EXPECT_TRUE(CommonLib->PlayingFile.isEmpty());
    EXPECT_EQ(List()->topLevelItemCount(), 0);
}

// Rows removed or cleared: the bar shows the segment of the row still
// chosen, or none, never that of a row that is gone.
TEST_F(PreviewTest, RemovingRowsLeavesTheBarOnTheRowsStillChosen)
{
    // Each case starts with row 1 current, a 120-second file from 30 to 90 seconds shown at left
    // width 55; afterwards the widths must be 1 and 1 when no row stays chosen, or 110 and 74, row
    // 0's 30 to 40 seconds of 60, when Delete leaves it chosen.
    const struct
    {
        const char *Case;
        std::function<void(TFrmMainForm &)> Remove;
        int Left, Right;
    } cases[] = {
        {"cleared", [](TFrmMainForm &w) { w.btnClearFileClick(); }, 1, 1},
        {"removed, none left chosen",
         [](TFrmMainForm &w) {
             w.dxTreeSourceFileInfo->setCurrentItem(w.dxTreeSourceFileInfo->topLevelItem(0));
             w.btnRemoveFileClick();
         },
         1, 1},
        // The row before the removed current row is chosen: the bar shows its segment.
        {"removed, the row before chosen", [](TFrmMainForm &w) { w.dxTreeSourceFileInfoKeyDown(Qt::Key_Delete); },
         110, 74},
    };
    // The list is cleared each time so every case starts from the same two rows.
    for (const auto &c : cases) {
        List()->clear();
        AddRow(QStringLiteral("/m/a.mp4"), QStringLiteral("00:01:00"), QStringLiteral("00:00:30"),
               QStringLiteral("00:00:40"));
        AddRow(QStringLiteral("/m/b.mp4"), QStringLiteral("00:02:00"), QStringLiteral("00:00:30"),
               QStringLiteral("00:01:30"));
        List()->setCurrentItem(Row(1));
        m_main->actDxTreeListOnClickExecute();
        ASSERT_EQ(m_main->Panel1->LeftWidth(), 55);
        c.Remove(*m_main);
        EXPECT_EQ(m_main->Panel1->LeftWidth(), c.Left) << c.Case;
        EXPECT_EQ(m_main->Panel1->RightWidth(), c.Right) << c.Case;
    }
}

TEST_F(PreviewTest, FailedLoadLogsAndKeepsTheLogo)
{
    AddRow(QStringLiteral("/m/broken.mp4"), QStringLiteral("00:01:00"));
    // The fake graph fails any load of a file named in Broken.
    m_graph->Broken.insert(QStringLiteral("/m/broken.mp4"));
    Select({0});
    m_main->dxTreeSourceFileInfoDblClick();
    // A failed load writes one log line and no message box; the file stays named as playing and
    // the graph stays active, but playback and the clock do not start.
    EXPECT_EQ(LogMessages(), QStringList{QStringLiteral("Playing Video error.")});
    EXPECT_EQ(CommonLib->PlayingFile, QStringLiteral("/m/broken.mp4"));
    EXPECT_TRUE(m_graph->Active());
    EXPECT_FALSE(CustomProc->IsPlaying);
    EXPECT_TRUE(LogoShown());
    EXPECT_FALSE(Ticking());
    EXPECT_TRUE(FakePlatform().Messages.isEmpty());

    // Stop empties the failed preview.
    m_main->RzBmpButton1Click();
    EXPECT_TRUE(CommonLib->PlayingFile.isEmpty());
}

// Play after a failed load loads the file again at once, and a failed load
// leaves IsPlaying as the file played before left it.
TEST_F(PreviewTest, PlayAfterAFailedLoadLoadsAgainAndTheFailedLoadLeavesIsPlaying)
{
    AddRow(QStringLiteral("/m/a.mp4"), QStringLiteral("00:01:00"));
    AddRow(QStringLiteral("/m/broken.mp4"), QStringLiteral("00:01:00"));
    m_graph->Broken.insert(QStringLiteral("/m/broken.mp4"));
    const struct
    {
        const char *Case;
        bool PlayFirst;
    } cases[] = {{"from an empty preview", false}, {"after a played file", true}};
    for (const auto &c : cases) {
        // Stop starts each pass from an empty preview, and Broken is set again because the
        // previous pass cleared it.
        m_main->RzBmpButton1Click();
        m_graph->Broken.insert(QStringLiteral("/m/broken.mp4"));
        if (c.PlayFirst) {
            Select({0});
            m_main->dxTreeSourceFileInfoDblClick();
            ASSERT_TRUE(CustomProc->IsPlaying);
        }
        Select({1});
        m_main->dxTreeSourceFileInfoDblClick();
        // The failed load leaves IsPlaying as it was: false from an empty preview, true after file
        // a played.
        EXPECT_EQ(CustomProc->IsPlaying, c.PlayFirst) << c.Case;
        EXPECT_TRUE(LogoShown()) << c.Case;

        // The file can be read now: one press plays it.
        m_graph->Broken.clear();
        // The render count is taken so the single Play press can be shown to build exactly one new
        // graph, for the file that failed.
        const qsizetype renders = m_graph->Renders.size();
        m_main->btnPlayClick();
        EXPECT_EQ(m_graph->Renders.size(), renders + 1) << c.Case;
        EXPECT_EQ(m_graph->Loaded, QStringLiteral("/m/broken.mp4")) << c.Case;
        EXPECT_EQ(m_graph->Now, TFakeGraph::State::Running) << c.Case;
        EXPECT_TRUE(CustomProc->IsPlaying) << c.Case;
        EXPECT_FALSE(LogoShown()) << c.Case;
        EXPECT_EQ(PreviewMessage(), QString()) << c.Case;
    }
}

// Why a file does not play, or what it plays without, is written over the
// preview until another file plays whole or the preview stops.
TEST_F(PreviewTest, FailuresAndWhatAFilePlaysWithoutAreShownInThePreview)
{
    // The same lookup as PreviewMessage.
    const auto message = [this]() -> QString {
        const auto *label = m_main->pnlMediaView->findChild<QLabel *>(QStringLiteral("lblPreviewMessage"));
        return label && label->isVisible() ? label->text() : QString();
    };
    AddRow(QStringLiteral("/m/broken.mp4"), QStringLiteral("00:01:00"));
    AddRow(QStringLiteral("/m/mute.mp4"), QStringLiteral("00:01:00"));
    AddRow(QStringLiteral("/m/whole.mp4"), QStringLiteral("00:01:00"));
    m_graph->Broken.insert(QStringLiteral("/m/broken.mp4"));
    // Reason is the text a failed load reports; Note, set below, is what a loaded file plays
    // without.
    m_graph->Reason = NoPictureCodecText();
    Select({0});
    m_main->dxTreeSourceFileInfoDblClick();
    EXPECT_EQ(message(), NoPictureCodecText());
    EXPECT_TRUE(LogoShown());

    // The mute file plays, and the missing sound device is told over the preview.
    m_graph->Note = NoSoundDeviceText();
    Select({1});
    m_main->dxTreeSourceFileInfoDblClick();
    EXPECT_TRUE(CustomProc->IsPlaying);
    EXPECT_EQ(message(), NoSoundDeviceText());
    // Stop takes the message away.
    m_main->RzBmpButton1Click();
    EXPECT_EQ(message(), QString());

    m_graph->Note.clear();
    Select({2});
    // A file that plays whole shows no message, and no message box appears at any point.
    m_main->dxTreeSourceFileInfoDblClick();
    EXPECT_TRUE(CustomProc->IsPlaying);
    EXPECT_EQ(message(), QString());
    EXPECT_TRUE(FakePlatform().Messages.isEmpty());
}

// A fault after the file has loaded (the decoder gives up, the sound device
// goes) ends the playing and is told over the preview as the player reports
// it, as a failed load is; the next file plays as usual.
TEST_F(PreviewTest, AFaultWhilePlayingIsShownInThePreview)
{
    AddRow(QStringLiteral("/m/a.mp4"), QStringLiteral("00:01:00"));
    AddRow(QStringLiteral("/m/b.mp4"), QStringLiteral("00:01:00"));
    // Each reason runs the same pass: play a, fail it, check the outcome, then play b.
    for (const QString &reason : {DecodingStoppedText(), NoSoundDeviceText()}) {
        Select({0});
        m_main->dxTreeSourceFileInfoDblClick();
        ASSERT_TRUE(CustomProc->IsPlaying);
        ASSERT_TRUE(Ticking());
        const qsizetype logged = LogMessages().size();
        // FailWhilePlaying stands for a fault the player reports after the load.
        m_graph->FailWhilePlaying(reason);
        EXPECT_EQ(PreviewMessage(), reason);
        EXPECT_FALSE(CustomProc->IsPlaying);
        EXPECT_FALSE(Ticking());
        EXPECT_TRUE(LogoShown());
        EXPECT_TRUE(m_graph->Loaded.isEmpty());
        // The graph is unloaded, yet a stays named as the playing file, and one log line is added,
        // as for a failed load.
        EXPECT_EQ(CommonLib->PlayingFile, QStringLiteral("/m/a.mp4"));
        EXPECT_EQ(LogMessages().mid(logged), QStringList{QStringLiteral("Playing Video error.")});
        EXPECT_TRUE(FakePlatform().Messages.isEmpty());

        Select({1});
        m_main->dxTreeSourceFileInfoDblClick();
        EXPECT_TRUE(CustomProc->IsPlaying);
        // The next file starts cleanly and clears the message.
        EXPECT_EQ(PreviewMessage(), QString());
        // Stop so the next pass begins from an empty preview.
        m_main->RzBmpButton1Click();
    }
    // A paused file fails as well.
    Select({0});
    m_main->dxTreeSourceFileInfoDblClick();
    m_main->btnPauseClick();
    m_graph->FailWhilePlaying(UnreadableFileText());
    EXPECT_EQ(PreviewMessage(), UnreadableFileText());
    EXPECT_TRUE(LogoShown());
}

TEST_F(PreviewTest, RunFailureShowsTheLogoOnly)
{
    AddRow(QStringLiteral("/m/a.mp4"), QStringLiteral("00:01:00"));
    // A throw from running the graph shows the logo but, unlike a failed load, writes no log line.
    m_graph->ThrowOnRun = true;
    Select({0});
    m_main->dxTreeSourceFileInfoDblClick();
    EXPECT_TRUE(LogoShown());
    EXPECT_FALSE(CustomProc->IsPlaying);
    EXPECT_TRUE(FakePlatform().Messages.isEmpty());
    EXPECT_TRUE(LogMessages().isEmpty());
}

TEST_F(PreviewTest, ClockPausesAtEndMarkAndStopsAtEndOfFile)
{
    AddRow(QStringLiteral("/m/a.mp4"), QStringLiteral("00:00:05"));
    Select({0});
    m_main->dxTreeSourceFileInfoDblClick();
    EndMarkText = QStringLiteral("00:00:02");
    // Positions and the duration are in milliseconds; the progress bar counts whole seconds, so
    // 5000 gives maximum 5 and 1000 gives value 1.
    m_graph->Duration = 5000;

    m_graph->Position = 1000;
    Tick();
    EXPECT_EQ(m_main->pnlCurTime->text(), QStringLiteral("00:00:01"));
    EXPECT_TRUE(CustomProc->IsPlaying);
    EXPECT_EQ(m_main->pbPlayState->maximum(), 5);
    EXPECT_EQ(m_main->pbPlayState->value(), 1);

    // At 2400 the clock shows 00:00:02, the end mark, so playback pauses and seeks.
    m_graph->Position = 2400;
    Tick();
    EXPECT_EQ(m_main->pnlCurTime->text(), QStringLiteral("00:00:02"));
    EXPECT_FALSE(CustomProc->IsPlaying);
    EXPECT_EQ(m_graph->Now, TFakeGraph::State::Paused);
    EXPECT_EQ(m_graph->Seeks.last(), 0);  // back to the file's beginning, not the start mark

    // After Play, reaching the duration ends the preview: nothing playing and the logo back.
    m_main->btnPlayClick();
    m_graph->Position = 5000;
    Tick();
    EXPECT_TRUE(CommonLib->PlayingFile.isEmpty());
    EXPECT_FALSE(CustomProc->IsPlaying);
    EXPECT_TRUE(LogoShown());
}

TEST_F(PreviewTest, ClockSteppingOverTheEndMarkPausesToo)
{
    AddRow(QStringLiteral("/m/a.mp4"), QStringLiteral("00:01:00"));
    Select({0});
    m_main->dxTreeSourceFileInfoDblClick();
    EndMarkText = QStringLiteral("00:00:10");
    m_graph->Position = 9000;
    Tick();
    ASSERT_TRUE(CustomProc->IsPlaying);
    m_graph->Position = 11200;  // a late tick: 00:00:10 never shown
    Tick();
    EXPECT_FALSE(CustomProc->IsPlaying);
    // Passing the mark between ticks pauses and rewinds just as matching it does.
    EXPECT_EQ(m_graph->Seeks.last(), 0);
}

TEST_F(PreviewTest, FileOfNoDurationStopsAtFirstTick)
{
    AddRow(QStringLiteral("/m/a.mp4"), QStringLiteral("00:01:00"));
    Select({0});
    m_main->dxTreeSourceFileInfoDblClick();
    // With zero duration the first tick ends the preview.
    m_graph->Duration = 0;
    Tick();
    EXPECT_TRUE(CommonLib->PlayingFile.isEmpty());
}

TEST_F(PreviewTest, ClosingTheWindowReleasesThePlayer)
{
    AddRow(QStringLiteral("/m/a.mp4"), QStringLiteral("00:01:00"));
    Select({0});
    m_main->dxTreeSourceFileInfoDblClick();
    // FormClose releases the graph, unloads the file and stops the clock.
    m_main->FormClose();
    EXPECT_FALSE(m_graph->Active());
    EXPECT_TRUE(m_graph->Loaded.isEmpty());
    EXPECT_FALSE(Ticking());
}

} // namespace

// --- Video frames to pictures ----------------------------------------------------------

namespace {

struct ColourCase
{
    const char *Name;
    int Y, U, V;   // BT.601, limited range
    // The colour the conversion should give, met within a small tolerance per channel.
    QRgb Expected;
};

// Each case pairs a pixel layout with a colour.
class FrameColours : public ::testing::TestWithParam<std::tuple<QVideoFrameFormat::PixelFormat, ColourCase>>
{
};

// A 16 x 8 frame of one colour in the given layout.
QVideoFrame SolidFrame(QVideoFrameFormat::PixelFormat pixels, int y, int u, int v)
{
    // A 16 by 8 frame, twice as wide as high, tagged BT.601 limited range so the converter reads
    // the values with the matrix they were given in.
    QVideoFrameFormat format(QSize(16, 8), pixels);
    format.setColorSpace(QVideoFrameFormat::ColorSpace_BT601);
    format.setColorRange(QVideoFrameFormat::ColorRange_Video);
    QVideoFrame frame(format);
    // The frame is mapped for writing and unmapped at the end so the bytes written belong to the
    // frame returned.
    frame.map(QVideoFrame::WriteOnly);
    switch (pixels) {
    case QVideoFrameFormat::Format_YUV420P:
    case QVideoFrameFormat::Format_YV12: {
        // Both are planar 4:2:0: a full 16 by 8 Y plane and 8 by 4 chroma planes, with U in plane
        // 1 and V in plane 2 for YUV420P and the two swapped for YV12.
        const bool i420 = pixels == QVideoFrameFormat::Format_YUV420P;
        for (int row = 0; row < 8; ++row)
            memset(frame.bits(0) + row * frame.bytesPerLine(0), y, 16);
        for (int row = 0; row < 4; ++row) {
            memset(frame.bits(i420 ? 1 : 2) + row * frame.bytesPerLine(i420 ? 1 : 2), u, 8);
            memset(frame.bits(i420 ? 2 : 1) + row * frame.bytesPerLine(i420 ? 2 : 1), v, 8);
        }
        break;
    }
    case QVideoFrameFormat::Format_NV12:
        for (int row = 0; row < 8; ++row)
            memset(frame.bits(0) + row * frame.bytesPerLine(0), y, 16);
        // NV12 has one chroma plane of 4 rows with U and V interleaved, U at the even byte, 8
        // pairs per row for the 16 pixels.
        for (int row = 0; row < 4; ++row)
            for (int i = 0; i < 8; ++i) {
                frame.bits(1)[row * frame.bytesPerLine(1) + 2 * i] = static_cast<uchar>(u);
                frame.bits(1)[row * frame.bytesPerLine(1) + 2 * i + 1] = static_cast<uchar>(v);
            }
        break;
    case QVideoFrameFormat::Format_YUYV:
        // YUYV packs two pixels into four bytes, Y U Y V, so 8 groups fill a 16-pixel row and both
        // pixels of a group share its U and V.
        for (int row = 0; row < 8; ++row)
            for (int i = 0; i < 8; ++i) {
                uchar *pair = frame.bits(0) + row * frame.bytesPerLine(0) + 4 * i;
                pair[0] = pair[2] = static_cast<uchar>(y);
                pair[1] = static_cast<uchar>(u);
                pair[3] = static_cast<uchar>(v);
            }
        break;
    // Other layouts are left as allocated; only the four above are used.
    default:
        break;
    }
    frame.unmap();
    return frame;
}

TEST_P(FrameColours, ConvertsOnTheProcessor)
{
    const auto [pixels, colour] = GetParam();
    // The picture is asked to fit 8 by 8, and keeping the frame's 2:1 shape gives 8 by 4.
    const QImage picture = VideoFrameToImage(SolidFrame(pixels, colour.Y, colour.U, colour.V), QSize(8, 8));
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(8, 4));  // scaled down, aspect kept
    // An inner pixel is sampled, and each channel may differ by 3 to allow for rounding in the
    // conversion.
    const QRgb got = picture.pixel(3, 2);
    EXPECT_NEAR(qRed(got), qRed(colour.Expected), 3) << colour.Name;
    EXPECT_NEAR(qGreen(got), qGreen(colour.Expected), 3) << colour.Name;
    EXPECT_NEAR(qBlue(got), qBlue(colour.Expected), 3) << colour.Name;
}

// Combine runs every layout with every colour: 4 times 5, 20 cases.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameColours,
    ::testing::Combine(::testing::Values(QVideoFrameFormat::Format_YUV420P, QVideoFrameFormat::Format_YV12,
                                         QVideoFrameFormat::Format_NV12, QVideoFrameFormat::Format_YUYV),
                       ::testing::Values(ColourCase{"Red", 81, 90, 240, qRgb(255, 0, 0)},
                                         ColourCase{"Green", 145, 54, 34, qRgb(0, 255, 0)},
                                         ColourCase{"Blue", 41, 240, 110, qRgb(0, 0, 255)},
                                         ColourCase{"White", 235, 128, 128, qRgb(255, 255, 255)},
                                         ColourCase{"Black", 16, 128, 128, qRgb(0, 0, 0)})));

} // namespace
