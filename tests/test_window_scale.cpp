// The windows on a display scaled by two (the test runs with
// QT_SCALE_FACTOR=2): the progress window's own pictures are drawn at the
// display's scale, its status strip lies inside its frame, and the windows
// that belong to the main window are placed by it.
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QStatusBar>
#include <QWindow>

#include <gtest/gtest.h>

#include "BmpButton.h"
#include "Unit_Convert.h"
#include "Unit_Converting.h"
#include "Unit_Option.h"
#include "WindowsTest.h"

namespace {

class ScaledWindowsTest : public WindowsTest {};

TEST_F(ScaledWindowsTest, ProgressWindowPicturesAreDrawnAtTheDisplaysScale)
{
    ASSERT_EQ(qGuiApp->devicePixelRatio(), 2.0) << "run with QT_SCALE_FACTOR=2";
    int pictures = 0;
    for (const QLabel *label : m_converting->findChildren<QLabel *>()) {
        const QPixmap picture = label->pixmap();
        if (picture.isNull())
            continue;
        ++pictures;
        EXPECT_EQ(picture.devicePixelRatio(), 2.0);
        EXPECT_EQ(picture.deviceIndependentSize().toSize(), label->size());
    }
    EXPECT_EQ(pictures, 12);  // the running light, lit and unlit
    const TButtonPictures stop = MakeCaptionButtonPictures(QSize(108, 38), QStringLiteral("Stop"));
    for (const QPixmap &picture : {stop.Up, stop.Hot, stop.Down}) {
        EXPECT_EQ(picture.devicePixelRatio(), 2.0);
        EXPECT_EQ(picture.size(), QSize(216, 76));
    }
}

TEST_F(ScaledWindowsTest, ProgressWindowStatusStripLiesInsideItsFrame)
{
    const QRect strip = m_converting->statState->geometry();
    const QRegion outline = m_converting->mask();
    ASSERT_FALSE(outline.isEmpty());
    for (const QPoint &corner : {strip.topLeft(), strip.topRight(), strip.bottomLeft(), strip.bottomRight()})
        EXPECT_TRUE(outline.contains(corner)) << corner.x() << "," << corner.y();
    // The window's rounded corners are outside its outline.
    EXPECT_FALSE(outline.contains(QPoint(0, 0)));
    EXPECT_FALSE(outline.contains(QPoint(m_converting->width() - 1, m_converting->height() - 1)));
}

TEST_F(ScaledWindowsTest, WindowsOfTheMainWindowArePlacedByIt)
{
    m_main->move(100, 80);
    m_converting->show();
    ASSERT_NE(m_converting->windowHandle(), nullptr);
    EXPECT_EQ(m_converting->windowHandle()->transientParent(), m_main->windowHandle());
    EXPECT_LE((m_converting->frameGeometry().center() - m_main->frameGeometry().center()).manhattanLength(), 2);
    m_converting->hide();

    m_option->show();
    ASSERT_NE(m_option->windowHandle(), nullptr);
    // The dialog places itself over its owner, kept on the screen.
    EXPECT_EQ(m_option->windowHandle()->transientParent(), m_main->windowHandle());
    m_option->hide();
}

} // namespace
