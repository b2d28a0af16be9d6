// Start-up: the companion file check, the splash and the product information,
// the help links and the About box, and the compiled help file.
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLibrary>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>

#include "Accessibility.h"
#include "CompanionApi.h"
#include "FakePlatform.h"
#include "FlashForm.h"
#include "FuncObjects.h"
#include "TestEnvironment.h"

namespace {

// Joins a companion's name to the build's program folder with one '/', giving the copy that tests
// install or load directly.
QString BuiltCompanion(const QString &name)
{
    return BuiltProgramFolder() + QLatin1Char('/') + name;
}

QString StubLibrary(const QString &name)
{
    // STUB_DIR is a string literal joined to "/" at compile time, so the stub folder is fixed when
    // the tests are built.
    return QStringLiteral(STUB_DIR "/") + name;
}

// Whether a library file is mapped into this process.
bool IsMapped(const QString &path)
{
    // Reads the process's mapping table, where each mapped file appears by its resolved path; the
    // canonical path is compared so that symbolic links and relative parts in the argument still
    // match.
    QFile maps(QStringLiteral("/proc/self/maps"));
    // Where the table cannot be read, the file counts as not mapped.
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    return QString::fromUtf8(maps.readAll()).contains(QFileInfo(path).canonicalFilePath());
}

QString MissingMessage(const QString &name)
{
    // Builds the exact text the check shows and logs, e.g. "Form.dll" gives "'Form.dll' is not
    // found. Please reinstall this program."
    return QLatin1Char('\'') + name + QStringLiteral("' is not found. Please reinstall this program.");
}

// Each test starts from an empty product record, the splash's waits routed to the fake platform's
// pause, and the current directory saved so that a test that changes it does not leak into the
// next one.
class StartupTest : public ProgramFolderTest
{
protected:
    void SetUp() override
    {
        ProgramFolderTest::SetUp();
        // ProductInfo is global; resetting it keeps values loaded by an earlier test from
        // satisfying this test's expectations.
        ProductInfo = RecProductInfo();
        // With this clock the splash's waits go through the platform layer, where the fake
        // platform records each one in Pauses.
        TFrmFlashForm::SetClock(TFrmFlashForm::TClock::PlatformPause);
        m_savedCurrent = QDir::currentPath();
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp: the directory first, then the base fixture.
        QDir::setCurrent(m_savedCurrent);
        ProgramFolderTest::TearDown();
    }

    void Install(const QString &from, const QString &name)
    {
        // AppFolder() ends in '/', so the name is appended as it is; QFile::copy does not
        // overwrite, so installing one name twice in a test fails here, and the ASSERT only leaves
        // this helper, not the calling test.
        ASSERT_TRUE(QFile::copy(from, AppFolder() + name)) << from.toStdString();
    }
    void InstallRealCompanions()
    {
        Install(BuiltCompanion(QStringLiteral("Res.dll")), QStringLiteral("Res.dll"));
        Install(BuiltCompanion(QStringLiteral("Form.dll")), QStringLiteral("Form.dll"));
    }

    QString m_savedCurrent;
};

// --- The companion file check -------------------------------------------------

struct CheckCase
{
    // Used by the name generator below as the test's suffix, so it must stay a valid test name.
    const char *Name;
    bool FormInProgramFolder;
    bool ResInProgramFolder;
    // Puts copies of both companions in the current directory, to show the check looks only in the
    // program folder.
    bool BothInCurrentDirectory;
    // Messages in the order they must appear; empty means the check passes.
    QStringList ExpectedMessages;
};

class CheckRequiredFilesTest : public StartupTest, public ::testing::WithParamInterface<CheckCase>
{
};

TEST_P(CheckRequiredFilesTest, ReportsEachMissingFileFromTheProgramFolderAndEnds)
{
    // Places the chosen companions, moves the current directory away from the program folder, runs
    // the check, then compares the dialogs, the log, the result and the program end.
    const CheckCase &c = GetParam();
    if (c.FormInProgramFolder)
        Install(BuiltCompanion(QStringLiteral("Form.dll")), QStringLiteral("Form.dll"));
    if (c.ResInProgramFolder)
        Install(BuiltCompanion(QStringLiteral("Res.dll")), QStringLiteral("Res.dll"));
    // The current directory is somewhere else, as from a launcher; it may even
    // hold files of the same names, which must not count.
    const QString elsewhere = TempPath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    if (c.BothInCurrentDirectory) {
        for (const QString &name : {QStringLiteral("Form.dll"), QStringLiteral("Res.dll")})
            QFile::copy(BuiltCompanion(name), elsewhere + QLatin1Char('/') + name);
    }
    // Changed only after the installs above, so the check is the first code here to run with this
    // directory.
    ASSERT_TRUE(QDir::setCurrent(elsewhere));

    const bool present = CheckRequiredFiles();

    // Order matters: with both missing, Form.dll is reported before Res.dll.
    EXPECT_EQ(FakePlatform().MessageTexts(), c.ExpectedMessages);
    for (const auto &message : FakePlatform().Messages) {
        EXPECT_EQ(message.Caption, QStringLiteral("Sonabrix"));
        EXPECT_EQ(message.Kind, TPlatformLayer::MessageKind::Information);
    }
    EXPECT_EQ(LogMessages(), c.ExpectedMessages);
    EXPECT_EQ(present, c.ExpectedMessages.isEmpty());
    // One end however many files are missing: BothMissing shows two messages but ends the program
    // once.
    EXPECT_EQ(FakePlatform().ProgramEnds, c.ExpectedMessages.isEmpty() ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Companions, CheckRequiredFilesTest,
    ::testing::Values(
        CheckCase{"BothMissing", false, false, false,
                  {MissingMessage(QStringLiteral("Form.dll")), MissingMessage(QStringLiteral("Res.dll"))}},
        CheckCase{"FormMissing", false, true, false, {MissingMessage(QStringLiteral("Form.dll"))}},
        CheckCase{"ResMissing", true, false, false, {MissingMessage(QStringLiteral("Res.dll"))}},
        CheckCase{"BothPresent", true, true, false, {}},
        CheckCase{"OnlyInCurrentDirectory", false, false, true,
                  {MissingMessage(QStringLiteral("Form.dll")), MissingMessage(QStringLiteral("Res.dll"))}}),
    [](const auto &info) { return std::string(info.param.Name); });

// A directory carrying a companion's name must count as missing: presence means a file, not any
// directory entry.
TEST_F(StartupTest, AFolderNamedLikeACompanionDoesNotCount)
{
    Install(BuiltCompanion(QStringLiteral("Res.dll")), QStringLiteral("Res.dll"));
    ASSERT_TRUE(QDir(AppFolder()).mkdir(QStringLiteral("Form.dll")));
    EXPECT_FALSE(CheckRequiredFiles());
    EXPECT_EQ(FakePlatform().MessageTexts(), QStringList{MissingMessage(QStringLiteral("Form.dll"))});
}

// --- Res.dll ------------------------------------------------------------------

TEST_F(StartupTest, ResourceLibraryHoldsTheSplashPictureAsJpeg)
{
    // Loads the build's own copy, not an installed one, so no fixture files are needed.
    QLibrary library(BuiltCompanion(QStringLiteral("Res.dll")));
    ASSERT_TRUE(library.load()) << library.errorString().toStdString();
    const auto find = reinterpret_cast<SonabrixFindResourceFn>(library.resolve("SonabrixFindResource"));
    ASSERT_NE(find, nullptr);
    size_t size = 0;
    // Lookups go by type and name and give the byte count through the last argument.
    const unsigned char *bytes = find("jpeg", "ImgFlash", &size);
    ASSERT_NE(bytes, nullptr);
    // A lower bound on the size, the two marker bytes below and a full decode together show that a
    // real picture is stored.
    ASSERT_GT(size, 1000u);
    EXPECT_EQ(bytes[0], 0xFF);  // JPEG start-of-image marker
    EXPECT_EQ(bytes[1], 0xD8);
    QImage picture;
    ASSERT_TRUE(picture.loadFromData(bytes, static_cast<int>(size), "JPEG"));
    EXPECT_GE(picture.width(), 300);
    EXPECT_GE(picture.height(), 200);
    // Both keys must match: a wrong name or a wrong type each gives null.
    EXPECT_EQ(find("jpeg", "Other", &size), nullptr);
    EXPECT_EQ(find("png", "ImgFlash", &size), nullptr);
    // The same picture drawn at twice the size, for scaled displays.
    bytes = find("jpeg", "ImgFlash@2x", &size);
    ASSERT_NE(bytes, nullptr);
    QImage sharp;
    ASSERT_TRUE(sharp.loadFromData(bytes, static_cast<int>(size), "JPEG"));
    // Exactly twice each side, e.g. a 400×250 picture needs an 800×500 one.
    EXPECT_EQ(sharp.size(), picture.size() * 2);
    // Unloaded so that later tests' IsMapped checks start without it.
    library.unload();
}

struct StringCase
{
    int Id;
    // Capacity passed to the call, terminator included; the real buffer is always 254 bytes, so no
    // case can write past it.
    int BufferSize;
    const char *Expected;
};

TEST_F(StartupTest, ResourceLibraryCopiesStringEntriesIntoTheCallersBuffer)
{
    QLibrary library(BuiltCompanion(QStringLiteral("Res.dll")));
    ASSERT_TRUE(library.load());
    const auto loadString = reinterpret_cast<SonabrixLoadStringFn>(library.resolve("SonabrixLoadString"));
    ASSERT_NE(loadString, nullptr);
    const StringCase cases[] = {
        {SonabrixStringMakerName, 254, "Vexlo Soft"},
        {SonabrixStringProductName, 254, "Sonabrix"},
        {SonabrixStringTitleSuffix, 254, "Video to Audio Converter"},
        {SonabrixStringHomePage, 254, SONABRIX_HOME_PAGE},
        {SonabrixStringSupportEmail, 254, SONABRIX_SUPPORT_EMAIL},
        {SonabrixStringProductName, 5, "Sona"},  // cut to the buffer, terminated
        {6, 254, ""},                            // no such entry
        {-1, 254, ""},
        // "©" is two bytes: a cut inside it keeps the text valid UTF-8.
        {SonabrixStringCopyright, 12, "Copyright "},
    };
    for (const StringCase &c : cases) {
        char buffer[254];
        // Filled with 'x' so the comparison fails unless the call writes a terminator, even for an
        // empty result.
        std::memset(buffer, 'x', sizeof buffer);
        const int length = loadString(c.Id, buffer, c.BufferSize);
        EXPECT_STREQ(buffer, c.Expected) << "entry " << c.Id << ", buffer " << c.BufferSize;
        // The result is the number of bytes written, without the terminator.
        EXPECT_EQ(length, static_cast<int>(std::strlen(c.Expected)));
    }
    library.unload();
}

// --- Product information and the title ----------------------------------------

TEST_F(StartupTest, ProductInformationComesFromTheResourceLibrary)
{
    Install(BuiltCompanion(QStringLiteral("Res.dll")), QStringLiteral("Res.dll"));
    QLabel title;
    // Fills the global ProductInfo from the installed Res.dll and sets the label to the product
    // name, a blank, and the suffix.
    LoadProductInfo(&title);
    EXPECT_EQ(ProductInfo.MakerName, QStringLiteral("Vexlo Soft"));
    EXPECT_EQ(ProductInfo.ProductName, QStringLiteral("Sonabrix"));
    EXPECT_EQ(ProductInfo.TitleSuffix, QStringLiteral("Video to Audio Converter"));
    // The stored home page is not the raw entry but what HomePageAddress makes of it with the
    // program folder, so the expectation is built with the same helper.
    EXPECT_EQ(ProductInfo.HomePage, HomePageAddress(QStringLiteral(SONABRIX_HOME_PAGE), AppFolder()));
    EXPECT_EQ(ProductInfo.SupportEmail, QStringLiteral(SONABRIX_SUPPORT_EMAIL));
    EXPECT_EQ(ProductInfo.ProgramFolder, AppFolder());
    EXPECT_EQ(title.text(), QStringLiteral("Sonabrix Video to Audio Converter"));
    // Loading the information leaves the library unloaded.
    EXPECT_FALSE(IsMapped(AppFolder() + QStringLiteral("Res.dll")));
}

TEST_F(StartupTest, TitleEndsInTheBlankWhenTheSuffixIsEmptyAndLongEntriesAreCut)
{
    Install(StubLibrary(QStringLiteral("stub_res.dll")), QStringLiteral("Res.dll"));
    QLabel title;
    LoadProductInfo(&title);
    // The stub's suffix is empty, but the blank before it is still added.
    EXPECT_EQ(title.text(), QStringLiteral("Stubbed "));
    // The stub's longer entry is cut to 253 characters, the 254-byte buffer less its terminator.
    EXPECT_EQ(ProductInfo.HomePage, HomePageAddress(QString(253, QLatin1Char('h')), AppFolder()));
}

// --- The splash ----------------------------------------------------------------

TEST_F(StartupTest, SplashReadsTheProductInformationClosesAtTheSecondTickAndUnloadsTheLibrary)
{
    InstallRealCompanions();
    QLabel title;
    bool splashSeen = false;
    QSize splashSize;
    // Looks at the splash while it waits for its ticks.
    QTimer::singleShot(0, [&] {
        if (auto *splash = qobject_cast<TFrmFlashForm *>(QApplication::activeModalWidget())) {
            splashSeen = splash->isVisible();
            splashSize = splash->size();
        }
    });
    ShowSplash(nullptr, &title);

    EXPECT_TRUE(splashSeen);
    EXPECT_EQ(splashSize, QSize(480, 300));
    EXPECT_EQ(title.text(), QStringLiteral("Sonabrix Video to Audio Converter"));
    // Timer1 once, then Timer2 until its second tick.
    EXPECT_EQ(FakePlatform().Pauses, (QList<int>{250, 1000, 1000}));
    // Nothing modal is left once ShowSplash returns: the splash has closed itself.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_FALSE(IsMapped(AppFolder() + QStringLiteral("Res.dll")));
}

// The splash stands in the middle of the desktop, wherever its owner is.
TEST_F(StartupTest, SplashIsCentredOnTheDesktopWhereverItsOwnerStands)
{
    InstallRealCompanions();
    const QRect desktop = QGuiApplication::primaryScreen()->geometry();
    QWidget owner;
    owner.resize(300, 200);
    // With a 300×200 owner, centre − (150, 100) centres the owner on the desktop, and bottomRight
    // − (320, 220) keeps it just inside the bottom-right corner.
    const QPoint owners[] = {desktop.topLeft(), desktop.center() - QPoint(150, 100),
                             desktop.bottomRight() - QPoint(320, 220)};
    for (const QPoint &at : owners) {
        owner.move(at);
        owner.show();
        QPoint centre;
        // Armed again on each pass, since each ShowSplash runs its own modal loop; the frame
        // geometry includes the window frame.
        QTimer::singleShot(0, [&] {
            if (QWidget *splash = QApplication::activeModalWidget())
                centre = splash->frameGeometry().center();
        });
        QLabel title;
        ShowSplash(&owner, &title);
        EXPECT_EQ(centre, desktop.center()) << "owner at " << at.x() << "," << at.y();
        owner.hide();
    }
}

TEST_F(StartupTest, SplashWithoutPictureStillReadsTheProductInformation)
{
    // The stub supplies no picture, yet the splash still sets the title and unloads the library.
    Install(StubLibrary(QStringLiteral("stub_res.dll")), QStringLiteral("Res.dll"));
    QLabel title;
    ShowSplash(nullptr, &title);
    EXPECT_EQ(title.text(), QStringLiteral("Stubbed "));
    EXPECT_FALSE(IsMapped(AppFolder() + QStringLiteral("Res.dll")));
}

// --- Help links ---------------------------------------------------------------------

TEST_F(StartupTest, HelpFileIsInTheProgramFolderWithoutDoubledSeparator)
{
    Install(BuiltCompanion(QStringLiteral("Res.dll")), QStringLiteral("Res.dll"));
    // A null label is accepted: only ProductInfo is filled.
    LoadProductInfo(nullptr);
    ASSERT_TRUE(AppFolder().endsWith(QLatin1Char('/')));
    EXPECT_EQ(HelpFilePath(), AppFolder() + QStringLiteral("Help.chm"));
    // AppFolder() already ends in '/', so the path must not add a second one.
    EXPECT_FALSE(HelpFilePath().contains(QStringLiteral("//")));
}

TEST_F(StartupTest, HelpLinksHandTheLayerTheirAddresses)
{
    // A program folder with characters that a URL must escape.
    QTemporaryDir parent;
    // A space, '#', '%' and a non-ASCII letter, each of which a URL must escape.
    const QString folder = parent.filePath(QStringLiteral("Sonabrix #2 100% ü"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // Given without a trailing '/', which the expected home page adds.
    TAppFunc::SetAppPathOverride(folder);
    ASSERT_TRUE(QFile::copy(BuiltCompanion(QStringLiteral("Res.dll")), folder + QStringLiteral("/Res.dll")));
    LoadProductInfo(nullptr);

    const struct
    {
        void (*Action)();
        QString Expected;
    } cases[] = {
        {OpenHomePage, HomePageAddress(QStringLiteral(SONABRIX_HOME_PAGE), folder + QLatin1Char('/'))},
        {SendSupportEmail, QStringLiteral("mailto:" SONABRIX_SUPPORT_EMAIL)},
    };
    for (const auto &c : cases) {
        // Cleared before each action, so each must open exactly one address.
        FakePlatform().OpenedUrls.clear();
        c.Action();
        EXPECT_EQ(FakePlatform().OpenedUrls, QStringList{c.Expected});
    }

    FakePlatform().OpenedUrls.clear();
    OpenHelpFile();
    ASSERT_EQ(FakePlatform().OpenedUrls.size(), 1);
    // Parsed in strict mode, so any unescaped character from the folder name makes the URL
    // invalid; toLocalFile must then give the folder back unchanged.
    const QUrl help(FakePlatform().OpenedUrls.first(), QUrl::StrictMode);
    EXPECT_TRUE(help.isValid());
    EXPECT_EQ(help.scheme(), QStringLiteral("file"));
    EXPECT_EQ(help.toLocalFile(), folder + QStringLiteral("/Help.chm"));
    // Opening the help file raised no message.
    EXPECT_TRUE(FakePlatform().Messages.isEmpty());
}

// --- The About box --------------------------------------------------------------------

TEST_F(StartupTest, AboutBoxOfALibraryWithoutTheEntryPointDoesNothing)
{
    // The stub library lacks the About entry point: nothing is shown, nothing is reported, and the
    // library is still unloaded.
    Install(StubLibrary(QStringLiteral("stub_form.dll")), QStringLiteral("Form.dll"));
    ShowAboutBox();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(FakePlatform().Messages.isEmpty());
    EXPECT_TRUE(FakePlatform().OpenedUrls.isEmpty());
    EXPECT_FALSE(IsMapped(AppFolder() + QStringLiteral("Form.dll")));
}

TEST_F(StartupTest, AboutBoxWithoutTheLibraryDoesNothing)
{
    // With no Form.dll at all, ShowAboutBox also shows nothing and reports nothing.
    ShowAboutBox();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(FakePlatform().Messages.isEmpty());
}

// The About box for screen readers and keyboard users: the licence text and
// its scroll bar are named by the heading over them, and the focused
// control is marked.
void ReadAboutForKeyboardAndReaders(QWidget *box)
{
    auto *browser = box->findChild<QTextBrowser *>(QStringLiteral("txtLicences"));
    ASSERT_NE(browser, nullptr);
    // The licence text and its vertical scroll bar must each have an accessible name starting with
    // the heading's text.
    for (QWidget *part : {static_cast<QWidget *>(browser), static_cast<QWidget *>(browser->verticalScrollBar())}) {
        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(part);
        ASSERT_NE(node, nullptr);
        EXPECT_TRUE(node->text(QAccessible::Name).startsWith(QStringLiteral("Licences")))
            << part->metaObject()->className();
    }
    auto *ok = box->findChild<QPushButton *>();
    ASSERT_NE(ok, nullptr);
    box->activateWindow();
    // Focus changes below are painted as in an active window only once the box is the active
    // window.
    QApplication::setActiveWindow(box);
    // For each of the OK button and the browser: grab the area around it with focus on the other
    // control, then with focus on it, and count the pixels that changed.
    for (QWidget *control : {static_cast<QWidget *>(ok), static_cast<QWidget *>(browser)}) {
        QWidget *other = control == ok ? static_cast<QWidget *>(browser) : ok;
        // Three pixels beyond the control, so a mark drawn at its edge is inside the grab.
        const QRect around = QRect(control->mapTo(box, QPoint(0, 0)), control->size()).adjusted(-3, -3, 3, 3);
        other->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        const QImage plain = box->grab(around).toImage();
        control->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        const QImage marked = box->grab(around).toImage();
        int differing = 0;
        for (int y = 0; y < plain.height(); ++y)
            for (int x = 0; x < plain.width(); ++x)
                differing += plain.pixel(x, y) != marked.pixel(x, y) ? 1 : 0;
        // At least one perimeter's worth of changed pixels, e.g. a 75×23 button needs 2 × (75 +
        // 23) = 196.
        EXPECT_GE(differing, 2 * (control->width() + control->height())) << control->metaObject()->className();
    }
}

TEST_F(StartupTest, AboutBoxShowsTheProductAndTheLicencesAndIsUnloadedAfterwards)
{
    InstallRealCompanions();
    // As the program's windows do when they are made.
    InstallFocusMarks();
    LoadProductInfo(nullptr);
    QStringList texts;
    QString licences;
    // The box is modal; it is read and closed from inside its own loop.
    QTimer::singleShot(0, [&] {
        QWidget *box = QApplication::activeModalWidget();
        if (!box)
            return;
        // The five labels in a fixed order; a missing one adds a placeholder, so the count stays
        // five and the failure names it.
        for (const char *name : {"lblProduct", "lblVersion", "lblMaker", "lblHomePage", "lblEmail"}) {
            const auto *label = box->findChild<QLabel *>(QLatin1String(name));
            texts << (label ? label->text() : QStringLiteral("<missing %1>").arg(QLatin1String(name)));
        }
        if (const auto *browser = box->findChild<QTextBrowser *>(QStringLiteral("txtLicences")))
            licences = browser->toPlainText();
        ReadAboutForKeyboardAndReaders(box);
        // Closing ends the modal loop, so ShowAboutBox returns to the checks below.
        box->close();
    });
    ShowAboutBox();

    ASSERT_EQ(texts.size(), 5);
    EXPECT_TRUE(texts[0].contains(QStringLiteral("Sonabrix Video to Audio Converter")));
    EXPECT_TRUE(texts[1].contains(QStringLiteral(SONABRIX_VERSION)));
    EXPECT_TRUE(texts[2].contains(QStringLiteral("Vexlo Soft")));
    // The home page must appear as a link, HTML-escaped inside href.
    EXPECT_TRUE(texts[3].contains(QStringLiteral("href=\"") + ProductInfo.HomePage.toHtmlEscaped()));
    EXPECT_TRUE(texts[4].contains(QStringLiteral("href=\"mailto:" SONABRIX_SUPPORT_EMAIL "\"")));
    for (const char *needle : {"Qt 6", "LGPL-3.0", "FFmpeg", "LGPL-2.1+", "GPL-2.0+", "opencore-amr",
                               "Apache License 2.0", "LAME", "libvorbis", "GStreamer"})
        EXPECT_TRUE(licences.contains(QLatin1String(needle))) << needle;
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The About library is unloaded after its box closes.
    EXPECT_FALSE(IsMapped(AppFolder() + QStringLiteral("Form.dll")));
}

// --- Help.chm ---------------------------------------------------------------------------

TEST(HelpFile, IsAValidChmWhoseContentsNameOnlyPagesItHolds)
{
    QTemporaryDir extracted;
    QString errors;
    // Unpacks the built help file with a helper program; a non-zero exit fails the test and shows
    // its error output.
    ASSERT_EQ(RunProgram(QStringLiteral("extract_chmLib"), {BuiltCompanion(QStringLiteral("Help.chm")), extracted.path()},
                         &errors),
              0)
        << errors.toStdString();
    QStringList pages;
    // No subdirectory flag is set, so only pages at the top of the archive are counted.
    QDirIterator it(extracted.path(), {QStringLiteral("*.html")}, QDir::Files);
    while (it.hasNext())
        pages << QFileInfo(it.next()).fileName();
    EXPECT_GE(pages.size(), 10);
    EXPECT_TRUE(pages.contains(QStringLiteral("index.html")));

    QFile contents(extracted.filePath(QStringLiteral("Help.hhc")));
    ASSERT_TRUE(contents.open(QIODevice::ReadOnly));
    const QString toc = QString::fromUtf8(contents.readAll());
    // Captures the value of each parameter named Local, case-insensitively, in the contents file.
    const QRegularExpression local(QStringLiteral("name=\"Local\"\\s+value=\"([^\"]+)\""),
                                   QRegularExpression::CaseInsensitiveOption);
    int named = 0;
    for (auto match = local.globalMatch(toc); match.hasNext(); ++named) {
        const QString page = match.next().captured(1);
        // Each page the contents names must exist in the archive.
        EXPECT_TRUE(QFileInfo::exists(extracted.filePath(page))) << page.toStdString();
    }
    EXPECT_GE(named, 10);
    // Every page is reachable from the table of contents.
    EXPECT_EQ(named, pages.size());
    // The index file must be there as well.
    EXPECT_TRUE(QFileInfo::exists(extracted.filePath(QStringLiteral("Help.hhk"))));
}

} // namespace
