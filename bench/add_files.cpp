// Adds the files named on standard input, one per line, to the main window's
// list as the Add button does, and prints the rows listed, the seconds the
// add took, the longest gap between two turns of the event loop meanwhile
// and the seconds removing all but 50 of the rows took, with its longest gap:
//   add_files < list     (QT_QPA_PLATFORM=offscreen is fine)
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include "BenchProgramFolder.h"
#include "FuncObjects.h"
#include "PlatformLayer.h"
#include "Simple.h"
#include "Unit_CommonLib.h"
#include "Unit_Convert.h"
#include "Unit_Converting.h"
#include "Unit_Option.h"

namespace {

// The longest time between two turns of the event loop while it runs, to
// the 5 ms of its timer (a busier timer would take the processor from the
// work it measures).
class GapMeter final
{
public:
    GapMeter()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longest = std::max(m_longest, m_clock.restart());
        });
    }
    void Start()
    {
        m_longest = 0;
        m_clock.start();
        m_timer.start();
    }
    qint64 Stop()
    {
        m_timer.stop();
        return std::max(m_longest, m_clock.elapsed());
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    TApplication application(argc, argv);
    SetPlatform(std::make_unique<TQuietPlatform>());
    QTemporaryDir programFolder;
    UseBenchProgramFolder(programFolder);

    QStringList files;
    std::string line;
    while (std::getline(std::cin, line))
        files << QString::fromStdString(line);

    TFrmMainForm mainForm;
    TfrmConverting progressWindow;
    TfrmOption optionsDialog(&mainForm);
    mainForm.show();
    QTreeWidget *list = mainForm.dxTreeSourceFileInfo;
    GapMeter gaps;
    QTimer::singleShot(0, [&] {
        QElapsedTimer clock;
        gaps.Start();
        clock.start();
        CommonLib->AddSourceFiles(list, files);
        const double addSeconds = clock.elapsed() / 1000.0;
        QApplication::processEvents();
        const qint64 addGap = gaps.Stop();
        const int rows = list->topLevelItemCount();

        list->clearSelection();
        for (int i = 50; i < rows; ++i)
            list->topLevelItem(i)->setSelected(true);
        gaps.Start();
        clock.restart();
        mainForm.btnRemoveFileClick();
        QApplication::processEvents();
        const double removeSeconds = clock.elapsed() / 1000.0;
        const qint64 removeGap = gaps.Stop();
        std::printf("rows %d\nadd %.3f s, longest event-loop gap %lld ms\nremove %d rows %.3f s, longest gap %lld ms\n",
                    rows, addSeconds, static_cast<long long>(addGap), rows - list->topLevelItemCount(),
                    removeSeconds, static_cast<long long>(removeGap));
        QApplication::quit();
    });
    return QApplication::exec();
}
