#pragma once

#include <memory>

#include "TestEnvironment.h"

class QComboBox;
class TFrmMainForm;
class TfrmConverting;
class TfrmOption;

// Chooses an item as the user does: the box changes, then reports it.
void UserSelects(QComboBox *box, const QString &text);
void UserSelects(QComboBox *box, int index);

// The program's three windows, created as at start-up and shown once.
class WindowsTest : public ProgramFolderTest
{
public:
    WindowsTest();
    ~WindowsTest() override;

protected:
    void SetUp() override;
    void TearDown() override;

    // Adds rows to the source list as AddSourceFiles would, without probing.
    void AddRow(const QString &fileName, const QString &duration, const QString &start = QStringLiteral("00:00:00"),
                const QString &end = QString());

    // Closes the three windows, then creates them again as the program
    // starts, over what is stored now; shown by the caller.
    void CloseWindows();
    void CreateWindows();

    std::unique_ptr<TFrmMainForm> m_main;
    std::unique_ptr<TfrmConverting> m_converting;
    std::unique_ptr<TfrmOption> m_option;
};
