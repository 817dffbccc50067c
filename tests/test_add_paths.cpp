// Adding files as people do besides the open dialog: "Add Folder", files and
// folders dropped on the window, paths named on the command line; the files
// a folder gives; the count in the status bar while files are added.
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <memory>

#include "FFLoad.h"
#include "MovieFiles.h"
#include "support/MediaFixtures.h"
#include "test_app_support.h"

namespace {

// A folder tree of movies, with files of other kinds and hidden ones among
// them; b.mov and A.MP4 are real movies, the rest only have the names.
class AddPathsTest : public AppTest {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg();
        Tree = std::make_unique<media::TTempDir>();
        const QDir root(Root());
        for (const char* folder : {"sub/deeper", ".hidden", "empty"})
            ASSERT_TRUE(root.mkpath(folder));
        media::WriteMediaFile(Tree->File("b.mov"), media::MovRecipe(320, 240, {25, 1}));
        media::WriteMediaFile(Tree->File("A.MP4"), media::Mp4Recipe(176, 144, {25, 1}));
        for (const char* name : {"sub/c.m4a", "sub/deeper/d.qt", "sub/e.M4V", "z_broken.mov", "notes.txt",
                                 "sub/readme", "mov", "clip.mov.part", ".hidden.mov", ".hidden/f.mov"})
            media::WriteTextFile(Tree->File(name), "not a movie\n");
    }
    static void TearDownTestSuite() { Tree.reset(); }

    static QString Root() { return QString::fromStdString(Tree->Path().string()); }
    static QString Path(const QString& Name) { return Root() + '/' + Name; }
    static QStringList Paths(const QStringList& Names)
    {
        QStringList paths;
        for (const QString& name : Names)
            paths << Path(name);
        return paths;
    }
    // The same as the file system's bytes, as the folder walks give them.
    static QList<QByteArray> Native(const QStringList& Names)
    {
        QList<QByteArray> names;
        for (const QString& name : Names)
            names << name.toUtf8();
        return names;
    }

    static QStringList Captions(const QTreeWidget& List)
    {
        QStringList captions;
        for (int i = 0; i < List.topLevelItemCount(); ++i)
            captions << List.topLevelItem(i)->text(lcFileName);
        return captions;
    }

    // The add command under way has ended.
    static bool AddEnded(const TForm1& Form) { return !Form.AddFileInProgress && !Form.WorkerThread1.Running(); }

    // A drop of Urls on the window, as the desktop delivers it.
    static bool Drop(TForm1& Form, const QList<QUrl>& Urls)
    {
        QMimeData data;
        data.setUrls(Urls);
        QDropEvent drop(QPointF(Form.ListView1->geometry().center()), Qt::CopyAction, &data, Qt::LeftButton,
                        Qt::NoModifier);
        drop.setAccepted(false);
        QApplication::sendEvent(&Form, &drop);
        return drop.isAccepted();
    }

    static bool DragEnterAccepted(TForm1& Form, QMimeData& Data)
    {
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
        enter.setAccepted(false);
        QApplication::sendEvent(&Form, &enter);
        return enter.isAccepted();
    }

    static inline std::unique_ptr<media::TTempDir> Tree;
};

// Every MOV family file under the folder, at any depth and in any case, in
// name order; hidden files and other kinds are passed over.
const QStringList MoviesInTree = {"A.MP4", "b.mov", "sub/c.m4a", "sub/deeper/d.qt", "sub/e.M4V", "z_broken.mov"};

TEST_F(AddPathsTest, AFolderGivesItsMoviesInNameOrder)
{
    EXPECT_EQ(MovieFilesUnder(Root().toUtf8()), Native(Paths(MoviesInTree)));
    EXPECT_EQ(MovieFilesUnder(Path("sub").toUtf8()), Native(Paths({"sub/c.m4a", "sub/deeper/d.qt", "sub/e.M4V"})));
    // A trailing separator and "." steps name the same folder.
    EXPECT_EQ(MovieFilesUnder(Path("sub/./deeper/").toUtf8()), Native(Paths({"sub/deeper/d.qt"})));
    EXPECT_TRUE(MovieFilesUnder(Path("empty").toUtf8()).isEmpty());
    EXPECT_TRUE(MovieFilesUnder(Path("gone").toUtf8()).isEmpty());

    const std::pair<const char*, bool> names[] = {
        {"a.mov", true},  {"B.MOV", true},  {"c.Qt", true},      {"d.mp4", true},   {"E.M4A", true},
        {"f.m4v", true},  {"g.txt", false}, {"h.mov.bak", false}, {"mov", false},   {"/x/y.mpg", false},
        {"/x.mov/y", false}};
    for (const auto& [name, movie] : names)
        EXPECT_EQ(IsMovieFile(name), movie) << name;
}

// Named paths: a folder stands for its movies, a file for itself whatever
// it is; relative names are taken from the current folder.
TEST_F(AddPathsTest, NamedPathsGiveFilesAndTheMoviesOfFolders)
{
    EXPECT_EQ(FilesToAdd(Native({Path("notes.txt"), Path("sub"), Path("b.mov")})),
              Native(Paths({"notes.txt", "sub/c.m4a", "sub/deeper/d.qt", "sub/e.M4V", "b.mov"})));
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(Path("sub")));
    const QList<QByteArray> relative = FilesToAdd({"e.M4V", "deeper", "missing.mov", "../b.mov"});
    QDir::setCurrent(before);
    EXPECT_EQ(relative, Native(Paths({"sub/e.M4V", "sub/deeper/d.qt", "sub/missing.mov", "b.mov"})));
}

TEST_F(AddPathsTest, AddFolderAddsEveryMovieUnderTheChosenFolder)
{
    const auto form = Start();
    Dialogs.FolderAnswers = {Root(), ""};
    form->ButtonAddFolder->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return AddEnded(*form); }));

    EXPECT_EQ(Captions(*form->ListView1), Paths(MoviesInTree));
    // Probed as "Add File" probes: real movies get their cells, the files of
    // the QuickTime family that are none "Error" with the reason as their
    // tooltip. (A raw MPEG-4 stream, .m4v, has no header to tell a text file
    // from one.)
    QTreeWidget& list = *form->ListView1;
    EXPECT_EQ(list.topLevelItem(0)->text(lcVideoSize), "176x144");
    EXPECT_EQ(list.topLevelItem(1)->text(lcVideoSize), "320x240");
    EXPECT_EQ(list.topLevelItem(1)->text(lcProgress), "");
    EXPECT_EQ(list.topLevelItem(1)->toolTip(lcProgress), "");
    for (const int row : {2, 3, 5}) {
        EXPECT_EQ(list.topLevelItem(row)->text(lcProgress), "Error") << row;
        EXPECT_FALSE(list.topLevelItem(row)->toolTip(lcProgress).isEmpty()) << row;
    }
    for (int row = 0; row < list.topLevelItemCount(); ++row)
        EXPECT_EQ(list.topLevelItem(row)->checkState(lcFileName), Qt::Checked) << row;

    // Cancelled the second time, with the folder of the first preselected.
    form->AddFolder1->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return AddEnded(*form); }));
    EXPECT_EQ(list.topLevelItemCount(), MoviesInTree.size());
    ASSERT_EQ(Dialogs.FolderQuestions.size(), 2u);
    EXPECT_EQ(Dialogs.FolderQuestions[0].Headline, "Choose the folder whose movies are to be added :");
    EXPECT_EQ(Dialogs.FolderQuestions[0].Folder, "");
    EXPECT_EQ(Dialogs.FolderQuestions[1].Folder, Root());
    // Like "Add File", a new add command empties the marks of the earlier rows.
    EXPECT_EQ(list.topLevelItem(2)->text(lcProgress), "");
    EXPECT_EQ(list.topLevelItem(2)->toolTip(lcProgress), "");
    EXPECT_TRUE(Dialogs.Messages.empty());
}

TEST_F(AddPathsTest, DroppedFilesAndFoldersAreAdded)
{
    const auto form = Start();
    EXPECT_TRUE(form->acceptDrops());
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(Path("b.mov"))});
    QMimeData text;
    text.setText("b.mov");
    QMimeData web;
    web.setUrls({QUrl("https://example.org/clip.mov")});
    EXPECT_TRUE(DragEnterAccepted(*form, files));
    EXPECT_FALSE(DragEnterAccepted(*form, text));
    EXPECT_FALSE(DragEnterAccepted(*form, web));

    EXPECT_TRUE(Drop(*form, {QUrl::fromLocalFile(Path("b.mov")), QUrl("https://example.org/clip.mov"),
                             QUrl::fromLocalFile(Path("sub")), QUrl::fromLocalFile(Path("notes.txt"))}));
    const QStringList expected = Paths({"b.mov", "sub/c.m4a", "sub/deeper/d.qt", "sub/e.M4V", "notes.txt"});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return form->ListView1->topLevelItemCount() == expected.size() && AddEnded(*form); }));
    EXPECT_EQ(Captions(*form->ListView1), expected);
    EXPECT_EQ(form->ListView1->topLevelItem(0)->text(lcVideoSize), "320x240");
    EXPECT_EQ(form->ListView1->topLevelItem(4)->text(lcProgress), "Error");
    EXPECT_TRUE(Dialogs.OpenQuestions.empty());
    EXPECT_TRUE(Dialogs.FolderQuestions.empty());
}

// While a conversion runs or files are being added, drops are refused.
TEST_F(AddPathsTest, DropsWaitForNoRunAndNoOtherAdd)
{
    const auto form = Start();
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(Path("b.mov"))});

    ConversionInProgress = true;
    EXPECT_FALSE(DragEnterAccepted(*form, files));
    EXPECT_FALSE(Drop(*form, {QUrl::fromLocalFile(Path("b.mov"))}));
    ConversionInProgress = false;

    // A drop while the open dialog of "Add File" is up adds nothing of its own.
    bool refused = false;
    Dialogs.WhileOpen = [&] {
        refused = !DragEnterAccepted(*form, files) && !Drop(*form, {QUrl::fromLocalFile(Path("b.mov"))});
    };
    Dialogs.OpenAnswers.push_back({Path("A.MP4")});
    form->ButtonAddFile->click();
    Dialogs.WhileOpen = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return AddEnded(*form); }));
    EXPECT_TRUE(refused);
    EXPECT_EQ(Captions(*form->ListView1), Paths({"A.MP4"}));
}

// The program's arguments are added once the window is up, as dropped paths.
TEST_F(AddPathsTest, PathsOnTheCommandLineAreAddedAtStart)
{
    const auto form = Start();
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(Root()));
    form->AddPaths({"A.MP4", "b.mov", "sub/deeper"});
    EXPECT_EQ(form->ListView1->topLevelItemCount(), 0); // not yet: after the current event
    const bool added = QTest::qWaitFor([&] { return form->ListView1->topLevelItemCount() == 3 && AddEnded(*form); });
    QDir::setCurrent(before);
    ASSERT_TRUE(added);
    EXPECT_EQ(Captions(*form->ListView1), Paths({"A.MP4", "b.mov", "sub/deeper/d.qt"}));
    form->AddPaths({});
    QTest::qWait(0);
    EXPECT_EQ(form->ListView1->topLevelItemCount(), 3);
}

// While many files are added, the first panel counts them; it says "Ready"
// again at the end.
TEST_F(AddPathsTest, TheStatusBarCountsTheFilesBeingAdded)
{
    const auto form = Start();
    QStringList shown;
    QObject::connect(form->ListView1->model(), &QAbstractItemModel::rowsInserted, form.get(),
                     [&] { shown << form->StatusPanels[0]->text(); });
    Dialogs.FolderAnswers = {Root()};
    form->ButtonAddFolder->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return AddEnded(*form); }));
    EXPECT_EQ(shown, QStringList({"Adding 1 of 6", "Adding 2 of 6", "Adding 3 of 6", "Adding 4 of 6",
                                  "Adding 5 of 6", "Adding 6 of 6"}));
    EXPECT_EQ(form->StatusPanels[0]->text(), "Ready");
}

} // namespace
