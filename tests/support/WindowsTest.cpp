/*
 * Helpers for tests that drive the program's three windows. SetUp builds on the program-folder
 * setup, copies the companion files the main window looks for when it is created, creates the
 * windows, points the output folder at the work area and shows the main window. TearDown destroys
 * the windows before the folders are removed. UserSelects makes a choice the way a user does, and
 * AddRow writes a source row directly.
 */
#include "WindowsTest.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QTreeWidget>

#include "Unit_CommonLib.h"
#include "Unit_Convert.h"
#include "Unit_Converting.h"
#include "Unit_Option.h"

void UserSelects(QComboBox *box, const QString &text)
{
    const int index = box->findText(text);
    // A text the box lacks fails the test here and names that text, instead of going on with index
    // -1.
    ASSERT_GE(index, 0) << text.toStdString();
    UserSelects(box, index);
}

void UserSelects(QComboBox *box, int index)
{
    box->setCurrentIndex(index);
    // In Qt, setCurrentIndex alone never emits activated, and handlers meant for a user's choice
    // listen to activated.
    emit box->activated(index);
}

WindowsTest::WindowsTest() = default;
WindowsTest::~WindowsTest() = default;

void WindowsTest::SetUp()
{
    ProgramFolderTest::SetUp();
    // The main window checks for its companion files when it is created.
    for (const QString &name : {QStringLiteral("Res.dll"), QStringLiteral("Form.dll"), QStringLiteral("Help.chm")})
        QFile::copy(BuiltProgramFolder() + QLatin1Char('/') + name, m_programFolder.filePath(name));
    CreateWindows();
    m_main->edtOutputFolder->setText(TempPath(QStringLiteral("out")));
    m_main->show();
}

void WindowsTest::TearDown()
{
    CloseWindows();
    ProgramFolderTest::TearDown();
}

void WindowsTest::CloseWindows()
{
    m_option.reset();
    m_converting.reset();
    m_main.reset();
}

void WindowsTest::CreateWindows()
{
    m_main = std::make_unique<TFrmMainForm>();
    m_converting = std::make_unique<TfrmConverting>();
    m_option = std::make_unique<TfrmOption>(m_main.get());
}

void WindowsTest::AddRow(const QString &fileName, const QString &duration, const QString &start, const QString &end)
{
    auto *row = new QTreeWidgetItem(m_main->dxTreeSourceFileInfo);
    RecSourceFile{QStringLiteral("True"), fileName, QStringLiteral("1 KB"), duration, start,
                  end.isEmpty() ? duration : end, duration}
        .WriteToRow(row);
}
