// sonabrix-batch as one worker among many: the shared list, its slices, the
// outputs' names, whole outputs and the shared report.
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "ConversionQueue.h"
#include "FuncObjects.h"
#include "InputList.h"
#include "OutputPlan.h"
#include "ProfileStore.h"
#include "Report.h"
#include "ResidentDispatcher.h"
#include "Shard.h"
#include "TestEnvironment.h"
#include "ThreadShare.h"

namespace {

using Paths = std::vector<std::string>;

// Copies the finished list into a vector in the list's own order, so a test can compare it with a
// sorted vector of expected paths in one assertion.
Paths Entries(const TInputList &list)
{
    Paths entries;
    for (std::size_t i = 0; i < list.Size(); ++i)
        entries.emplace_back(list.At(i));
    return entries;
}

// Turns raw file-name bytes into a QString with QFile::decodeName, so paths built as bytes can be
// looked up in the plan's QString-keyed maps.
QString Text(const std::string &bytes)
{
    return QFile::decodeName(QByteArray::fromStdString(bytes));
}

// --- Paths ---------------------------------------------------------------------------

struct CleanCase { const char *path; const char *expected; };
// Each case gives a path and the text expected once it is resolved against "/base/dir".
class CleanPathTest : public ::testing::TestWithParam<CleanCase> {};

// None of the paths has to exist. A "." or an empty segment drops out, and ".." removes one
// segment but stops at the root: "/../../clip.mp4" gives "/clip.mp4". A trailing slash is dropped,
// and a leading dash stays part of the name.
TEST_P(CleanPathTest, ResolvesByTheTextAlone)
{
    EXPECT_EQ(CleanAbsolutePath(GetParam().path, "/base/dir"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Paths, CleanPathTest, ::testing::Values(
    CleanCase{"clip.mp4", "/base/dir/clip.mp4"},
    CleanCase{"./a//b/./clip.mp4", "/base/dir/a/b/clip.mp4"},
    CleanCase{"../up.mp4", "/base/up.mp4"},
    CleanCase{"/abs/../x/clip.mp4", "/x/clip.mp4"},
    CleanCase{"/../../clip.mp4", "/clip.mp4"},
    CleanCase{"/folder/", "/folder"},
    CleanCase{"-dash and space.mp4", "/base/dir/-dash and space.mp4"}));

// --- Slices --------------------------------------------------------------------------

// Lists with repeats (also named another way), odd and non-UTF-8 names.
std::vector<Paths> SliceLists()
{
    // Repeats spelled another way ("/v/./a.mp4", "/v/b/../a.mp4") must fold into one entry after
    // cleaning. The empty list checks the zero-file case, and names carrying bytes that are not
    // UTF-8 must survive as bytes.
    return {
        {"/v/a.mp4"},
        {"/v/a.mp4", "/v/a.mp4", "/v/./a.mp4", "/v/b/../a.mp4"},
        {"/v/z.mp4", "/v/y.mp4", "/v/x.mp4", "/v/z.mp4", "/v/w.mp4", "/v/x.mp4", "/v/v.mp4", "/v/u.mp4"},
        {"/v/with space.mp4", "/v/new\nline.mp4", "/v/tab\there.avi", "/v/quote\"d.mkv", "/v/back\\slash.mp4",
         "/v/ünïcode – dash.mp4", "/v/\xff\xfe-not-utf8.mp4", "/v/-leading-dash.mp4", "/v/.hidden.mp4",
         "/v/UPPER.MP4", "/v/upper.mp4", "/v/with space.mp4", "/v/\xff\xfe-not-utf8.mp4"},
        {},
    };
}

// The parameter is the number of workers; each run plays every worker in turn against the same
// lists.
class ShardTest : public ::testing::TestWithParam<int> {};

TEST_P(ShardTest, EveryFileLiesInExactlyOneSliceWhateverTheListsOrder)
{
    const int count = GetParam();
    // Seeded with the worker count, so a failing shuffle can be repeated.
    std::mt19937 random(static_cast<unsigned>(count));
    // Taken by value because each worker shuffles its copy in place.
    for (Paths given : SliceLists()) {
        // The set of cleaned paths, in byte order without repeats, is what every worker's finished
        // list must hold.
        std::set<std::string> distinct;
        for (const std::string &path : given)
            distinct.insert(CleanAbsolutePath(path, "/"));

        // owners counts how many slices each path landed in; sizes keeps each slice's length for
        // the balance check.
        std::map<std::string, int> owners;
        std::vector<std::size_t> sizes;
        for (int index = 0; index < count; ++index) {
            // Every worker reads the list in an order of its own.
            std::shuffle(given.begin(), given.end(), random);
            TInputList list(QStringLiteral("/"));
            for (const std::string &path : given)
                list.Add(path);
            // Finish runs before Size or At are read. The assertion below shows the finished list
            // is the sorted, repeat-free set of cleaned paths, whatever order Add saw.
            list.Finish();
            ASSERT_EQ(Entries(list), Paths(distinct.begin(), distinct.end()));
            std::size_t size = 0;
            for (std::size_t i = 0; i < list.Size(); ++i) {
                // InShard decides by the entry's position in the finished list. Since every worker
                // finishes with the same list, every worker assigns each position to the same
                // slice.
                if (InShard(i, {index, count})) {
                    ++owners[std::string(list.At(i))];
                    ++size;
                }
            }
            sizes.push_back(size);
        }
        // Every distinct path fell in some slice, and the loop below shows it fell in only one.
        EXPECT_EQ(owners.size(), distinct.size());
        for (const auto &[path, shards] : owners)
            EXPECT_EQ(shards, 1) << path;
        // Slices differ by one file at most.
        const auto [smallest, largest] = std::minmax_element(sizes.begin(), sizes.end());
        // For example, the third list has 6 distinct paths; with 4 workers the sizes must be 2, 2,
        // 1 and 1 in some order.
        EXPECT_LE(*largest - *smallest, 1u);
    }
}

// Range(1, 8) runs with 1 to 7 workers; the upper end is excluded.
INSTANTIATE_TEST_SUITE_P(OneToSeven, ShardTest, ::testing::Range(1, 8));

// index and count are checked only when valid is true.
struct ShardTextCase { const char *text; bool valid; int index; int count; };
class ShardTextTest : public ::testing::TestWithParam<ShardTextCase> {};

TEST_P(ShardTextTest, AcceptsOnlyKOfN)
{
    RecShard shard;
    QString error;
    // ParseShard returns whether the text was accepted and fills the shard only then; on refusal
    // the error text names the allowed form.
    EXPECT_EQ(ParseShard(QLatin1String(GetParam().text), &shard, &error), GetParam().valid) << GetParam().text;
    if (GetParam().valid) {
        EXPECT_EQ(shard.Index, GetParam().index);
        EXPECT_EQ(shard.Count, GetParam().count);
    } else {
        EXPECT_TRUE(error.contains(QStringLiteral("allowed values: K/N"))) << error.toStdString();
    }
}

// An index must lie below its count ("4/4" is refused), a count of zero or a negative index is
// refused, surrounding spaces are accepted, and an overly large count is refused.
INSTANTIATE_TEST_SUITE_P(Texts, ShardTextTest, ::testing::Values(
    ShardTextCase{"0/1", true, 0, 1}, ShardTextCase{"3/4", true, 3, 4}, ShardTextCase{" 2/7 ", true, 2, 7},
    ShardTextCase{"4/4", false, 0, 0}, ShardTextCase{"0/0", false, 0, 0}, ShardTextCase{"-1/4", false, 0, 0},
    ShardTextCase{"1", false, 0, 0}, ShardTextCase{"a/b", false, 0, 0}, ShardTextCase{"1/2/3", false, 0, 0},
    ShardTextCase{"0/99999999", false, 0, 0}));

// --- Reading a list --------------------------------------------------------------------

class ListFileTest : public ::testing::Test
{
protected:
    // Writes the bytes to the one file "list" in the temporary folder, truncating it, so each call
    // replaces what the previous call wrote. It uses EXPECT rather than ASSERT because it returns
    // a value.
    QString Write(const QByteArray &bytes)
    {
        const QString path = m_folder.filePath(QStringLiteral("list"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }
    // Removed together with its contents when the fixture is destroyed.
    QTemporaryDir m_folder;
};

TEST_F(ListFileTest, LinesOrNulSeparatedPathsAcrossReadBlocks)
{
    // Long names make entries straddle the reader's blocks.
    Paths expected;
    QByteArray lines, nul;
    // Names run from 50 to 249 repeated letters plus the index, so entries of many lengths cross
    // the reader's block boundaries; for example, i = 0 gives "/v/" followed by 50 'a's and "
    // 0.mp4".
    for (int i = 0; i < 3000; ++i) {
        const std::string path = "/v/" + std::string(static_cast<std::size_t>(50 + i % 200), 'a' + i % 26)
            + " " + std::to_string(i) + ".mp4";
        expected.push_back(path);
        lines += QByteArray::fromStdString(path) + '\n';
        nul += QByteArray::fromStdString(path) + '\0';
    }
    // A name with a line end survives only a NUL-separated list.
    nul += QByteArray("/v/new\nline.mp4");
    // Sorted because the finished list is in sorted order.
    std::sort(expected.begin(), expected.end());

    QString error;
    TInputList byLine(QStringLiteral("/"));
    // The trailing blank lines must add no entries, because expected holds no empty path.
    ASSERT_TRUE(byLine.AddFromFile(Write(lines + "\n\n"), '\n', &error)) << error.toStdString();
    byLine.Finish();
    EXPECT_EQ(Entries(byLine), expected);

    TInputList byNul(QStringLiteral("/"));
    ASSERT_TRUE(byNul.AddFromFile(Write(nul), '\0', &error)) << error.toStdString();
    byNul.Finish();
    // The name with a line end comes back as one entry only from the NUL-separated read.
    Paths withNewLine = expected;
    withNewLine.push_back("/v/new\nline.mp4");
    std::sort(withNewLine.begin(), withNewLine.end());
    EXPECT_EQ(Entries(byNul), withNewLine);
}

TEST_F(ListFileTest, AMillionPathsFromAPipe)
{
    // A million entries of about 24 bytes each, far more than a pipe buffer holds.
    constexpr int Count = 1000000;
    QByteArray text;
    text.reserve(Count * 24);
    // Written in descending order, so the finished list's sort does real work; i % 1000 spreads
    // the clips over 1000 folders.
    for (int i = Count - 1; i >= 0; --i)
        text += "clips/" + QByteArray::number(i % 1000) + "/clip" + QByteArray::number(i) + ".mp4\n";
    // The list comes through a pipe, as from find(1), never as a whole file.
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    // The child writes while the parent reads. A single process would block once the pipe buffer
    // filled.
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    // The child loops because write may take only part of the buffer, and it leaves with _exit so
    // that no test-framework or atexit code runs twice.
    if (writer == 0) {
        ::close(pipeEnds[0]);
        qsizetype done = 0;
        while (done < text.size()) {
            const ssize_t written = ::write(pipeEnds[1], text.constData() + done, static_cast<size_t>(text.size() - done));
            if (written <= 0)
                ::_exit(1);
            done += written;
        }
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    TInputList list(QStringLiteral("/work"));
    QString error;
    // Each relative entry is resolved against "/work", the folder the list was made with.
    EXPECT_TRUE(list.AddFromDescriptor(pipeEnds[0], '\n', &error)) << error.toStdString();
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(writer, &status, 0);
    // A status of 0 means the child exited normally with code 0, having written everything.
    EXPECT_EQ(status, 0);
    list.Finish();
    ASSERT_EQ(list.Size(), static_cast<std::size_t>(Count));
    // In byte order "clips/0/" comes first, and within "clips/999/" the name "clip999999" sorts
    // last because '9' is above '.'; 999999 % 1000 is 999.
    EXPECT_EQ(list.At(0), "/work/clips/0/clip0.mp4");
    EXPECT_EQ(list.At(list.Size() - 1), "/work/clips/999/clip999999.mp4");
    // Checking every 9973rd pair samples the order across the list without a million comparisons;
    // the check is strict, so no repeats.
    for (std::size_t i = 1; i < list.Size(); i += 9973)
        EXPECT_LT(list.At(i - 1), list.At(i));
}

// A folder's files are listed by the bytes the file system knows them by:
// a name that is not UTF-8 stays the very file, to be refused by name later.
TEST_F(ListFileTest, AFolderGivesItsMediaFilesByTheirExactBytes)
{
    // The folder's path as bytes, so the files below are created with exact byte names.
    const QByteArray folder = QFile::encodeName(m_folder.path());
    ASSERT_EQ(::mkdir((folder + "/sub").constData(), 0755), 0);
    // The set holds a non-media file, a hidden media file, an upper-case extension, a name that is
    // not UTF-8 and a file one folder down.
    for (const QByteArray &name : {QByteArray("/a.mp4"), QByteArray("/caf\xe9.MP4"), QByteArray("/notes.txt"),
                                  QByteArray("/.hidden.avi"), QByteArray("/sub/b.mkv")}) {
        // Created with open(2) on the raw bytes, bypassing Qt's name conversion; O_EXCL makes a
        // second run in the same folder fail instead of reusing a file.
        const int fd = ::open((folder + name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0) << name.constData();
        ::close(fd);
    }
    // Lists the folder, optionally with its subfolders, and strips the folder prefix so the
    // expected names stay short.
    const auto listed = [&folder](bool recursive) {
        TInputList list(QStringLiteral("/"));
        list.AddFolder(QFile::decodeName(folder), recursive);
        list.Finish();
        Paths paths;
        for (std::size_t i = 0; i < list.Size(); ++i)
            paths.push_back(std::string(list.At(i)).substr(static_cast<std::size_t>(folder.size())));
        return paths;
    };
    // The hidden file is listed and notes.txt is not; the upper-case extension counts, and the
    // sorted byte order puts '.' before 'a' before 'c'.
    EXPECT_EQ(listed(false), Paths({"/.hidden.avi", "/a.mp4", "/caf\xe9.MP4"}));
    // Only the recursive listing reaches sub/b.mkv.
    EXPECT_EQ(listed(true), Paths({"/.hidden.avi", "/a.mp4", "/caf\xe9.MP4", "/sub/b.mkv"}));
}

TEST_F(ListFileTest, AMissingListIsNamed)
{
    TInputList list;
    QString error;
    // A missing list makes AddFromFile return false, with an error that names both the failure and
    // the file.
    EXPECT_FALSE(list.AddFromFile(m_folder.filePath(QStringLiteral("nothing")), '\n', &error));
    EXPECT_TRUE(error.contains(QStringLiteral("cannot read the list of files"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("nothing")));
}

// --- Output names ------------------------------------------------------------------------

struct PlanCase
{
    const char *title;
    Paths sources;
    // An empty root means no folder tree is kept.
    const char *root;  // empty: all into the output folder
    // The expected value is the output folder and base name without extension, or empty if the
    // source must be refused.
    std::map<std::string, std::string> expected;  // source -> folder/base, "" for refused
};

class PlanTest : public ::testing::TestWithParam<PlanCase>
{
protected:
    void SetUp() override { CreateFuncObjects(); }
};

TEST_P(PlanTest, NamesAreTheSameForEveryWorkerAndNumberedOnlyForARealClash)
{
    const PlanCase &test = GetParam();
    TInputList list(QStringLiteral("/"));
    for (const std::string &source : test.sources)
        list.Add(source);
    list.Finish();
    const QString root = QLatin1String(test.root);
    // The whole plan gets "/out/" with a trailing slash and the slices get "/out"; the comparison
    // below shows both give the same Folder.
    const RecOutputPlan whole = PlanOutputs(list, {0, 1}, QStringLiteral("/out/"), root);
    for (const auto &[source, expected] : test.expected) {
        // A refused source appears in Refused and never in Outputs.
        if (expected.empty()) {
            EXPECT_TRUE(whole.Refused.contains(Text(source))) << test.title << ": " << source;
            EXPECT_FALSE(whole.Outputs.contains(Text(source))) << test.title << ": " << source;
            continue;
        }
        ASSERT_TRUE(whole.Outputs.contains(Text(source))) << test.title << ": " << source;
        const RecPlannedOutput planned = whole.Outputs.value(Text(source));
        EXPECT_EQ(planned.Folder + QLatin1Char('/') + planned.BaseName, Text(expected)) << test.title;
    }
    // Each worker of three plans the names of its own slice alone, and
    // finds the same ones.
    for (int index = 0; index < 3; ++index) {
        const RecOutputPlan slice = PlanOutputs(list, {index, 3}, QStringLiteral("/out"), root);
        for (auto it = slice.Outputs.cbegin(); it != slice.Outputs.cend(); ++it) {
            EXPECT_EQ(it->Folder, whole.Outputs.value(it.key()).Folder) << test.title;
            EXPECT_EQ(it->BaseName, whole.Outputs.value(it.key()).BaseName) << test.title;
        }
    }
}

// In "clash in one folder", Talk.mkv sorts first in byte order and keeps "Talk". The lower-case
// talk.avi and talk.mp4 clash with it regardless of case and get _1 and _2. talk_1.mp4 then finds
// "talk_1" taken and gets "talk_1_1". "/vv/near.mp4" is refused because "/v" matches only on a
// folder boundary.
INSTANTIATE_TEST_SUITE_P(Names, PlanTest, ::testing::Values(
    PlanCase{"tree", {"/v/a/clip.mp4", "/v/b/clip.mp4", "/v/clip.mp4", "/v/a/deep/er/clip.avi"}, "/v",
             {{"/v/a/clip.mp4", "/out/a/clip"}, {"/v/b/clip.mp4", "/out/b/clip"}, {"/v/clip.mp4", "/out/clip"},
              {"/v/a/deep/er/clip.avi", "/out/a/deep/er/clip"}}},
    PlanCase{"clash in one folder", {"/v/a/talk.mp4", "/v/a/talk.avi", "/v/a/Talk.mkv", "/v/a/talk_1.mp4"}, "/v",
             {{"/v/a/Talk.mkv", "/out/a/Talk"}, {"/v/a/talk.avi", "/out/a/talk_1"},
              {"/v/a/talk.mp4", "/out/a/talk_2"}, {"/v/a/talk_1.mp4", "/out/a/talk_1_1"}}},
    PlanCase{"a text file takes no name", {"/v/a/talk.txt", "/v/a/talk.mp4"}, "/v",
             {{"/v/a/talk.mp4", "/out/a/talk"}}},
    PlanCase{"outside the root", {"/v/a/in.mp4", "/w/out.mp4", "/vv/near.mp4"}, "/v",
             {{"/v/a/in.mp4", "/out/a/in"}, {"/w/out.mp4", ""}, {"/vv/near.mp4", ""}}},
    PlanCase{"odd names", {"/v/odd dir/it's \"q\".mp4", "/v/odd dir/-x.mp4", "/v/ü/ü.mp4"}, "/v/",
             {{"/v/odd dir/it's \"q\".mp4", "/out/odd dir/it's \"q\""}, {"/v/odd dir/-x.mp4", "/out/odd dir/-x"},
              {"/v/ü/ü.mp4", "/out/ü/ü"}}},
    PlanCase{"no tree: one folder for all", {"/v/a/clip.mp4", "/v/b/clip.mp4", "/v/c/clip.mp4"}, "",
             {{"/v/a/clip.mp4", "/out/clip"}, {"/v/b/clip.mp4", "/out/clip_1"}, {"/v/c/clip.mp4", "/out/clip_2"}}}),
    [](const auto &info) {
        // Test-parameter names may hold only letters, digits and underscores, so every other
        // character of the title becomes '_'.
        std::string name = info.param.title;
        std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

// A source that lies in an output folder, under that folder's name or
// under another (a link), holds its own name there: its output takes the
// next free name from the start, so that a re-run finds it there, and the
// source is never taken for its own output.
struct InPlaceCase
{
    const char *title;
    Paths sources;  // below the work folder
    // The output folder, given below the work folder; it may be the link.
    const char *output;
    const char *root;  // empty: all into the output folder
    std::map<std::string, std::string> expected;  // source -> folder/base, below the work folder
};

class InPlacePlanTest : public ::testing::TestWithParam<InPlaceCase>
{
protected:
    void SetUp() override { CreateFuncObjects(); }
    // The temporary work folder as bytes, with a trailing slash, so a relative path can be
    // appended directly.
    std::string Work() const { return QFile::encodeName(m_work.path()).toStdString() + "/"; }
    QTemporaryDir m_work;
};

TEST_P(InPlacePlanTest, ASourceInItsOutputFolderIsNeverItsOwnOutput)
{
    const InPlaceCase &test = GetParam();
    // "s" and a symbolic link "link" to it let the same folder be named two ways.
    ASSERT_EQ(::mkdir((Work() + "s").c_str(), 0755), 0);
    ASSERT_EQ(::symlink((Work() + "s").c_str(), (Work() + "link").c_str()), 0);
    TInputList list(QStringLiteral("/"));
    for (const std::string &source : test.sources) {
        // Each source becomes a real empty file, so the plan can find what already lies in the
        // output folder and see through the link.
        ASSERT_TRUE(QDir().mkpath(Text(Work() + source.substr(0, source.rfind('/')))));
        QFile(Text(Work() + source)).open(QIODevice::WriteOnly);
        list.Add(Work() + source);
    }
    list.Finish();
    // An empty root stays an empty QString, meaning everything goes straight into the output
    // folder.
    const QString root = *test.root ? Text(Work() + test.root) : QString();
    const RecOutputPlan plan = PlanOutputs(list, {0, 1}, Text(Work() + test.output), root);
    for (const auto &[source, expected] : test.expected) {
        const RecPlannedOutput planned = plan.Outputs.value(Text(Work() + source));
        EXPECT_EQ(planned.Folder + QLatin1Char('/') + planned.BaseName, Text(Work() + expected))
            << test.title << ": " << source;
    }
}

// s/self.mp3 already holds "self" in s, so its output becomes "self_1", and the Folder is reported
// as the output was named, even through the link. With s/clip.mp4 and s/clip_1.ogg holding "clip"
// and "clip_1", the next free names are clip_2, clip_1_1 and then clip_3 for v/clip.avi. With the
// output in v, nothing is held and the names stay plain.
INSTANTIATE_TEST_SUITE_P(Names, InPlacePlanTest, ::testing::Values(
    InPlaceCase{"a file of the output type", {"s/self.mp3"}, "s", "", {{"s/self.mp3", "s/self_1"}}},
    InPlaceCase{"through a link to the folder", {"s/self.mp3"}, "link", "", {{"s/self.mp3", "link/self_1"}}},
    InPlaceCase{"listed through the link", {"link/self.mp3"}, "s", "", {{"link/self.mp3", "s/self_1"}}},
    InPlaceCase{"its name and the next one held", {"s/clip.mp4", "s/clip_1.ogg", "v/clip.avi"}, "s", "",
                {{"s/clip.mp4", "s/clip_2"}, {"s/clip_1.ogg", "s/clip_1_1"}, {"v/clip.avi", "s/clip_3"}}},
    InPlaceCase{"a tree kept into itself", {"v/a/x.mp4", "v/b/x.mp4", "v/x.mp4"}, "v", "v",
                {{"v/a/x.mp4", "v/a/x_1"}, {"v/b/x.mp4", "v/b/x_1"}, {"v/x.mp4", "v/x_1"}}},
    InPlaceCase{"elsewhere nothing changes", {"v/self.mp3", "v/other.mp4"}, "s", "",
                {{"v/self.mp3", "s/self"}, {"v/other.mp4", "s/other"}}}),
    [](const auto &info) {
        // Same name cleaning as the plan cases above.
        std::string name = info.param.title;
        std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

TEST(PlanSizeTest, AHundredThousandSourcesOfOneNameInOneFolder)
{
    CreateFuncObjects();
    constexpr int Count = 100000;
    TInputList list(QStringLiteral("/"));
    // 100000 sources, each in its own folder but all named clip.mp4; with no root they all go into
    // /out.
    for (int i = 0; i < Count; ++i)
        list.Add("/v/" + std::to_string(i) + "/clip.mp4");
    list.Finish();
    // Each numbered name is found straight away, not by counting up from 1.
    const RecOutputPlan plan = PlanOutputs(list, {0, 1}, QStringLiteral("/out"), QString());
    ASSERT_EQ(plan.Outputs.size(), Count);
    // The finished list is sorted, so "/v/0/clip.mp4" comes first and keeps the plain name.
    EXPECT_EQ(plan.Outputs.value(Text(std::string(list.At(0)))).BaseName, QStringLiteral("clip"));
    // The last entry, "/v/99999/clip.mp4", gets clip_99999: the k-th source of one name gets
    // suffix k.
    EXPECT_EQ(plan.Outputs.value(Text(std::string(list.At(Count - 1)))).BaseName,
              QStringLiteral("clip_%1").arg(Count - 1));
}

// --- Whole outputs -------------------------------------------------------------------------

TEST(WholeOutputTest, OnlyAReadableSoundFileCounts)
{
    QTemporaryDir folder;
    const QString sound = folder.filePath(QStringLiteral("sound.mp3"));
    // Needs ffmpeg on the path; it writes a 1.5-second 440 Hz tone as a real MP3.
    ASSERT_EQ(QProcess::execute(QStringLiteral("ffmpeg"),
                                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                                 QStringLiteral("lavfi"), QStringLiteral("-i"),
                                 QStringLiteral("sine=frequency=440:duration=1.5"), sound}),
              0);
    const QString empty = folder.filePath(QStringLiteral("empty.mp3"));
    // An empty file with a sound file's extension.
    QFile(empty).open(QIODevice::WriteOnly);
    const QString text = folder.filePath(QStringLiteral("text.mp3"));
    QFile textFile(text);
    ASSERT_TRUE(textFile.open(QIODevice::WriteOnly));
    // 4096 bytes of text under a sound file's extension.
    textFile.write(QByteArray(4096, 'x'));
    textFile.close();
    const QString cut = folder.filePath(QStringLiteral("cut.mp3"));
    ASSERT_TRUE(QFile::copy(sound, cut));
    // A copy of the real sound, cut to zero bytes.
    ASSERT_TRUE(QFile::resize(cut, 0));

    double seconds = 0;
    // On success the optional seconds argument receives the output's duration, checked to within
    // 0.1 seconds.
    EXPECT_TRUE(IsWholeOutput(sound, &seconds));
    EXPECT_NEAR(seconds, 1.5, 0.1);
    EXPECT_FALSE(IsWholeOutput(empty));
    EXPECT_FALSE(IsWholeOutput(text));
    EXPECT_FALSE(IsWholeOutput(cut));
    EXPECT_FALSE(IsWholeOutput(folder.filePath(QStringLiteral("missing.mp3"))));
    // A missing file and a folder are both refused.
    EXPECT_FALSE(IsWholeOutput(folder.path()));
}

// --- The report ----------------------------------------------------------------------------

TEST(ReportTest, ALineIsOneJsonObjectWhateverTheName)
{
    RecReportLine line;
    // The name holds a line end, quotes, a backslash, a tab, a control byte and non-ASCII text,
    // all of which JSON must escape.
    line.File.SourceFile = QStringLiteral("/v/new\nline \"quoted\" back\\slash\ttab\x01 ü.mp4");
    line.File.OutputPath = QStringLiteral("/out/x.mp3");
    line.Result = RecReportLine::Status::Failed;
    line.File.Reason = QStringLiteral("evc: \"bad\"");
    line.File.SoundSeconds = 2;
    line.File.Bytes = 1234;
    const QByteArray json = ReportLineJson(line);
    // No raw line end may remain, so one report line is one object.
    EXPECT_FALSE(json.contains('\n'));
    QJsonParseError error{};
    const QJsonObject object = QJsonDocument::fromJson(json, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json.toStdString();
    EXPECT_EQ(object.value(QStringLiteral("source")).toString(), line.File.SourceFile);
    EXPECT_EQ(object.value(QStringLiteral("status")).toString(), QStringLiteral("failed"));
    EXPECT_EQ(object.value(QStringLiteral("reason")).toString(), line.File.Reason);
    EXPECT_EQ(object.value(QStringLiteral("bytes")).toInteger(), 1234);
    // A value that was never set is written as JSON null, not as 0.
    EXPECT_TRUE(object.value(QStringLiteral("cpu_seconds")).isNull());
}

// Two workers append to one report at once, each line far longer than a
// pipe's atomic size; every line arrives whole and none is lost.
TEST(ReportTest, TwoConcurrentWritersNeverMixTheirLines)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("report.jsonl"));
    // Each source name is 5000 to 7999 characters, far beyond the size one write stays atomic.
    constexpr int Lines = 1500;
    std::vector<pid_t> writers;
    for (int writer = 0; writer < 2; ++writer) {
        // Each child opens the report itself. The exit codes 2, 3 and 4 tell an open failure, a
        // line failure and a summary failure apart.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            TBatchReport report;
            QString error;
            if (!report.Open(path, &error))
                ::_exit(2);
            for (int i = 0; i < Lines; ++i) {
                RecReportLine line;
                // The source is "/w<writer>/<index>/" followed by a run of 'a' or 'b' whose length
                // depends on the index, so a torn line shows up as a wrong length or letter.
                line.File.SourceFile = QStringLiteral("/w%1/%2/").arg(writer).arg(i) + QString(5000 + i % 3000, QLatin1Char(static_cast<char>('a' + writer)));
                line.Result = RecReportLine::Status::Converted;
                if (!report.Write(line))
                    ::_exit(3);
            }
            RecReportSummary summary;
            summary.Worker = QStringLiteral("w%1").arg(writer);
            ::_exit(report.Write(summary) ? 0 : 4);
        }
        writers.push_back(child);
    }
    for (const pid_t child : writers) {
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // There are 1501 lines per writer, 1500 plus one summary, and the final newline leaves one
    // empty piece: 3003 in all.
    ASSERT_EQ(lines.size(), 2 * (Lines + 1) + 1);
    EXPECT_TRUE(lines.last().isEmpty());
    std::vector<int> next(2, 0);
    int summaries = 0;
    // i + 1 stops before that final empty piece.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        QJsonParseError error{};
        const QJsonObject object = QJsonDocument::fromJson(lines[i], &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << "line " << i << " is not whole";
        // Summary lines carry "summary": true and no source, so they are counted apart.
        if (object.value(QStringLiteral("summary")).toBool()) {
            ++summaries;
            continue;
        }
        // "/w0/12/aaa…" splits into "", "w0", "12" and the run; mid(1) drops the 'w' to get the
        // writer.
        const QStringList parts = object.value(QStringLiteral("source")).toString().split(QLatin1Char('/'));
        ASSERT_GE(parts.size(), 4);
        const int writer = parts[1].mid(1).toInt();
        // Each writer's lines arrive in its own order.
        EXPECT_EQ(parts[2].toInt(), next[static_cast<std::size_t>(writer)]++);
        EXPECT_EQ(parts[3], QString(5000 + parts[2].toInt() % 3000, QLatin1Char(static_cast<char>('a' + writer))));
    }
    EXPECT_EQ(next, std::vector<int>({Lines, Lines}));
    EXPECT_EQ(summaries, 2);
}

TEST(ReportTest, ALineThatCannotBeWrittenIsNoticed)
{
    TBatchReport report;
    QString error;
    // /dev/full opens normally but every write to it fails for lack of space.
    ASSERT_TRUE(report.Open(QStringLiteral("/dev/full"), &error)) << error.toStdString();
    EXPECT_FALSE(report.LostLines());
    // The failed Write returns false and sets LostLines, which was false before.
    EXPECT_FALSE(report.Write(RecReportLine{}));
    EXPECT_TRUE(report.LostLines());
}

TEST(ReportTest, AnExistingReportIsAppendedToNeverTruncated)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("report.jsonl"));
    QFile earlier(path);
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("{\"earlier\":true}\n");
    earlier.close();
    {
        TBatchReport report;
        QString error;
        ASSERT_TRUE(report.Open(path, &error));
        RecReportLine line;
        line.Result = RecReportLine::Status::Exists;
        ASSERT_TRUE(report.Write(line));
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // The earlier line is kept whole, and the new line begins with its source, empty here.
    EXPECT_TRUE(text.startsWith("{\"earlier\":true}\n{\"source\":\"\"")) << text.toStdString();
    EXPECT_TRUE(text.contains("\"status\":\"exists\"")) << text.toStdString();
}

// How a batch shares the cores: a file that starts gets its share of what
// the files converting leave; once no file is left to start, the cores they
// leave go to them, none left idle and none beyond the cores.
struct ShareCase { int cores, inUse, freeSlots, filesLeft, starting; };
class ThreadShareTest : public ::testing::TestWithParam<ShareCase> {};

TEST_P(ThreadShareTest, AFileStartsWithItsShareOfTheFreeCores)
{
    const ShareCase &c = GetParam();
    // The cases fit free cores divided by the smaller of free slots and files left, at least 1 and
    // at most 64. For example, 8 cores and 2 slots give 4; 8 cores, 4 slots and 2 files give 4; 6
    // of 8 in use give 2; no free core still gives 1; 200 free cores give 64.
    EXPECT_EQ(ThreadsForNextFile(c.cores, c.inUse, c.freeSlots, c.filesLeft), c.starting);
}

INSTANTIATE_TEST_SUITE_P(Cases, ThreadShareTest, ::testing::Values(
    ShareCase{2, 0, 2, 21, 1}, ShareCase{8, 0, 2, 21, 4}, ShareCase{8, 0, 4, 2, 4}, ShareCase{8, 6, 1, 1, 2},
    ShareCase{2, 2, 1, 5, 1}, ShareCase{1, 0, 4, 9, 1}, ShareCase{200, 0, 1, 1, 64}));

TEST(SpareThreads, TheCoresLeftGoToTheFilesStillConverting)
{
    // One file on two cores with one thread takes the other core.
    EXPECT_EQ(SpareThreadsFor(2, 1, 1), 1);
    // Three cores left for two files: the first takes two, the second one.
    EXPECT_EQ(SpareThreadsFor(8, 5, 2), 2);
    EXPECT_EQ(SpareThreadsFor(8, 7, 1), 1);
    // Nothing when every core is in use, or beyond them, or for nobody.
    EXPECT_EQ(SpareThreadsFor(2, 2, 1), 0);
    // More threads in use than cores gives 0, not a negative count.
    EXPECT_EQ(SpareThreadsFor(2, 3, 1), 0);
    EXPECT_EQ(SpareThreadsFor(4, 1, 0), 0);
}

// The batch's dispatcher: up to a given number of files at once, each job
// slot with an encoder that stays from file to file.
class ResidentDispatcherTest : public ProgramFolderTest
{
protected:
    void SetUp() override
    {
        // The base fixture is set up first, since the choices below rely on it.
        ProgramFolderTest::SetUp();
        m_choices = StartUpChoices();
        m_choices.OutputType = 2;
        ApplyQualityProfile(m_choices);
        // Outputs go into a folder of their own under the test's temporary path.
        m_choices.OutputFolder = TempPath(QStringLiteral("out"));
    }

    QStringList OutputFolderEntries() const
    {
        // Hidden files are included, so a reservation left behind would show; the list is sorted
        // for comparison.
        QStringList entries = QDir(m_choices.OutputFolder).entryList(QDir::Files | QDir::Hidden);
        std::sort(entries.begin(), entries.end());
        return entries;
    }

    RecConversionChoices m_choices;
};

int StartingThreads(const RecQueuedFile &file)
{
    // The thread count is the last space-separated word of ThreadsArg; toInt gives 0 for anything
    // else, which fails the check of at least 1.
    return file.Formed.ThreadsArg.section(QLatin1Char(' '), -1).toInt();
}

TEST_F(ResidentDispatcherTest, EveryFileEndsAndTheFilesSideBySideStartWithinTheCores)
{
    const QString source = MakeClip({QStringLiteral("scheduled.mp4"), 1.0, true, false});
    TConversionQueue queue(AppFolder());
    // The same clip five times with the same choices, so the outputs need numbered names.
    for (int i = 0; i < 5; ++i)
        queue.Add(i, source, m_choices);
    int mostAtOnce = 0;
    int mostThreads = 0;
    // Two job slots, no stop check, and a callback that sees the files running at each change.
    TResidentEncoderDispatcher dispatcher(2, nullptr, [&](const std::vector<const RecQueuedFile *> &running) {
        mostAtOnce = std::max(mostAtOnce, static_cast<int>(running.size()));
        int threads = 0;
        for (const RecQueuedFile *file : running) {
            EXPECT_GE(StartingThreads(*file), 1) << file->Formed.CommandLine.toStdString();
            threads += StartingThreads(*file);
        }
        // Each file gets at least one thread, so two on one core share it.
        mostThreads = std::max(mostThreads, threads - std::max(UsableCores(), static_cast<int>(running.size())));
    });
    // Run returns once every file has an outcome or a stop ends it.
    queue.Run(dispatcher);

    ASSERT_EQ(queue.Results().size(), 5);
    for (const RecFileResult &result : queue.Results())
        EXPECT_EQ(result.Outcome, TFileOutcome::Converted) << result.Reason.toStdString();
    EXPECT_EQ(queue.Waiting(), 0);
    EXPECT_LE(mostAtOnce, 2);
    EXPECT_LE(mostThreads, 0) << "the files side by side started with more threads than cores";
    // The outputs are numbered in the order the files were added, starting from the plain name.
    EXPECT_EQ(OutputFolderEntries(),
              QStringList({QStringLiteral("scheduled.mp3"), QStringLiteral("scheduled_1.mp3"), QStringLiteral("scheduled_2.mp3"),
                           QStringLiteral("scheduled_3.mp3"), QStringLiteral("scheduled_4.mp3")}));
}

TEST_F(ResidentDispatcherTest, AStopEndsTheRunningEncodersAndStartsNoFurtherFile)
{
    // The encoders wait in opening the pipe for a writer that never comes.
    // A chosen track keeps the queue from opening it for the log's note.
    const QString fifo = TempPath(QStringLiteral("never.wav"));
    // A FIFO with no writer: opening it for reading blocks, so the encoders stay running until
    // stopped.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    m_choices.SoundTrack = 1;
    TConversionQueue queue(AppFolder());
    for (int i = 0; i < 3; ++i)
        queue.Add(i, fifo, m_choices);
    bool sawRunning = false;
    // The stop check turns true once both slots were seen running together, so the third file
    // never starts.
    TResidentEncoderDispatcher dispatcher(
        2, [&sawRunning] { return sawRunning; },
        [&sawRunning](const std::vector<const RecQueuedFile *> &running) { sawRunning = sawRunning || running.size() == 2; });
    queue.Run(dispatcher);

    EXPECT_TRUE(queue.StopAsked());
    // Only the two started files have results, both Stopped; the third stays waiting.
    ASSERT_EQ(queue.Results().size(), 2);
    for (const RecFileResult &result : queue.Results())
        EXPECT_EQ(result.Outcome, TFileOutcome::Stopped) << result.Reason.toStdString();
    EXPECT_EQ(queue.Waiting(), 1);
    // Neither output nor reservation is left behind.
    EXPECT_EQ(OutputFolderEntries(), QStringList());
}

} // namespace
