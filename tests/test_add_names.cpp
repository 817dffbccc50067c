// What the window's add commands make of files that are no regular files
// (named pipes, devices, links to them) and of names that are no text
// (Latin-1 bytes) or look like an engine address ("unicode:a.mov"), given
// every way a user gives them: the open dialog, "Add Folder", drops and the
// command line.
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "EngineEvents.h"
#include "FFLoad.h"
#include "FileNames.h"
#include "support/MediaFixtures.h"
#include "test_app_support.h"

namespace {

constexpr int AddTimeoutMs = 30000;
constexpr int RunTimeoutMs = 120000;

// A named pipe no one writes to. Whoever opened it for reading and waits is
// let go when it is removed, so a fault shows as a failure, not a hang.
class TFifo {
public:
    explicit TFifo(std::string Path) : FPath(std::move(Path)) { FMade = ::mkfifo(FPath.c_str(), 0600) == 0; }
    ~TFifo()
    {
        LetReadersGo();
        ::unlink(FPath.c_str());
    }
    TFifo(const TFifo&) = delete;
    TFifo& operator=(const TFifo&) = delete;
    bool Made() const { return FMade; }
    // Opening the writing end succeeds only while a reader waits; closing it
    // gives that reader the end of the file.
    void LetReadersGo() const
    {
        if (const int fd = ::open(FPath.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0)
            ::close(fd);
    }

private:
    std::string FPath;
    bool FMade = false;
};

// The file system's bytes of a name in a folder (names here may be no text).
QByteArray In(const std::filesystem::path& Folder, const QByteArray& Name)
{
    return QByteArray::fromStdString((Folder / Name.toStdString()).native());
}

class AddNamesTest : public AppTest {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg();
        Media = std::make_unique<media::TTempDir>();
        media::TMediaRecipe clip = media::MovRecipe(320, 240, {25, 1});
        clip.Duration = 1000000;
        media::WriteMediaFile(Media->File("clip.mov"), clip);
        media::TMediaRecipe other = media::Mp4Recipe(176, 144, {25, 1});
        other.Duration = 1000000;
        media::WriteMediaFile(Media->File("other.mp4"), other);
    }
    static void TearDownTestSuite() { Media.reset(); }

    static std::filesystem::path Clip() { return Media->Path() / "clip.mov"; }
    static std::filesystem::path Other() { return Media->Path() / "other.mp4"; }

    // A folder of its own for each test.
    void SetUp() override
    {
        AppTest::SetUp();
        Folder = std::make_unique<media::TTempDir>();
    }

    static void Copy(const std::filesystem::path& From, const QByteArray& To)
    {
        std::filesystem::copy_file(From, To.toStdString());
    }

    static bool AddEnded(const TForm1& Form) { return !Form.AddFileInProgress && !Form.WorkerThread1.Running(); }

    // The rows' files as the engine is to open them.
    static QList<QByteArray> RowFiles(const QTreeWidget& List)
    {
        QList<QByteArray> files;
        for (int i = 0; i < List.topLevelItemCount(); ++i)
            files << RowFileName(*List.topLevelItem(i));
        return files;
    }

    // Adds Paths by the way of Way, and waits for the add to end.
    enum class TWay { Dialog, Folder, Drop, CommandLine };
    void Add(TForm1& Form, TWay Way, const QList<QByteArray>& Paths)
    {
        switch (Way) {
        case TWay::Dialog: {
            QStringList files;
            for (const QByteArray& path : Paths)
                files << QFile::decodeName(path);
            Dialogs.OpenAnswers.push_back(files);
            Form.ButtonAddFile->click();
            break;
        }
        case TWay::Folder:
            Dialogs.FolderAnswers.push_back(QFile::decodeName(Paths.value(0)));
            Form.ButtonAddFolder->click();
            break;
        case TWay::Drop: {
            QList<QUrl> urls;
            for (const QByteArray& path : Paths)
                urls << QUrl::fromEncoded("file://" + path.toPercentEncoding("/"));
            QMimeData data;
            data.setUrls(urls);
            // As the desktop does: the pointer enters, then lets go.
            QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&Form, &enter);
            QDropEvent drop(QPointF(Form.ListView1->geometry().center()), Qt::CopyAction, &data, Qt::LeftButton,
                            Qt::NoModifier);
            drop.setAccepted(false);
            QApplication::sendEvent(&Form, &drop);
            ASSERT_TRUE(drop.isAccepted());
            break;
        }
        case TWay::CommandLine:
            Form.AddPaths(Paths);
            break;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return Form.ListView1->topLevelItemCount() > 0 && AddEnded(Form); },
                                    AddTimeoutMs));
    }

    static inline std::unique_ptr<media::TTempDir> Media;
    std::unique_ptr<media::TTempDir> Folder;
};

// Only regular files are inputs. A named pipe, a device or a link to a pipe
// is told apart without opening it (an open would wait for a writer), gets
// an "Error" row saying why, and the files after it are added as usual.
TEST_F(AddNamesTest, FilesThatAreNoRegularFilesGiveErrorRowsSayingWhy)
{
    const std::filesystem::path dir = Folder->Path();
    const TFifo outside(Folder->File("outside-pipe"));
    ASSERT_TRUE(std::filesystem::create_directory(dir / "movies"));
    const TFifo named(Folder->File("movies/pipe.mov"));
    ASSERT_TRUE(outside.Made() && named.Made());
    std::filesystem::create_symlink(dir / "outside-pipe", dir / "movies/link.mov");
    Copy(Clip(), In(dir, "movies/m.mov"));

    const QByteArray pipe = In(dir, "movies/pipe.mov");
    const QByteArray link = In(dir, "movies/link.mov");
    const QByteArray movie = In(dir, "movies/m.mov");
    const struct {
        const char* What;
        TWay Way;
        QList<QByteArray> Paths;
        QList<QByteArray> Rows;
    } cases[] = {
        {"command line", TWay::CommandLine, {pipe, "/dev/null", movie}, {pipe, "/dev/null", movie}},
        {"folder with a pipe and a link to one", TWay::Folder, {In(dir, "movies")}, {link, movie, pipe}},
        {"dropped link", TWay::Drop, {link, movie}, {link, movie}},
        {"open dialog", TWay::Dialog, {pipe, movie}, {pipe, movie}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const auto form = Start();
        // A reader stuck in a pipe is let go before the window waits for it.
        const struct TLetGo {
            const TFifo& A;
            const TFifo& B;
            ~TLetGo()
            {
                A.LetReadersGo();
                B.LetReadersGo();
            }
        } letGo{outside, named};
        Add(*form, c.Way, c.Paths);
        const QTreeWidget& list = *form->ListView1;
        ASSERT_EQ(RowFiles(list), c.Rows);
        for (int row = 0; row < list.topLevelItemCount(); ++row) {
            const QTreeWidgetItem& item = *list.topLevelItem(row);
            SCOPED_TRACE(item.text(lcFileName).toStdString());
            if (RowFileName(item) == movie) {
                EXPECT_EQ(item.text(lcVideoSize), "320x240");
                EXPECT_EQ(item.text(lcProgress), "");
                continue;
            }
            EXPECT_EQ(item.text(lcProgress), "Error");
            EXPECT_EQ(item.text(lcVideoSize), "");
            const QString reason = item.toolTip(lcProgress);
            EXPECT_TRUE(reason.endsWith("not a regular file")) << reason.toStdString();
            EXPECT_EQ(reason.startsWith("Is a device"), RowFileName(item) == "/dev/null") << reason.toStdString();
        }
    }
}

// File names are bytes: a name in Latin-1 is shown with replacement
// characters and reaches the probe and the conversion as its own bytes,
// whichever way it was added; the output named after it keeps them.
TEST_F(AddNamesTest, ANameThatIsNoTextIsAddedAndConvertedByItsBytes)
{
    const TEngineEventLink engineEvents;
    const std::filesystem::path dir = Folder->Path();
    ASSERT_TRUE(std::filesystem::create_directory(dir / "in"));
    ASSERT_TRUE(std::filesystem::create_directory(dir / "out"));
    const QByteArray latin1 = In(dir, "in/latin1-\xe9t\xe9.mov");
    Copy(Clip(), latin1);
    const QString shown = QFile::decodeName(latin1);
    ASSERT_TRUE(shown.contains(QChar::ReplacementCharacter));

    const struct {
        const char* What;
        TWay Way;
        QList<QByteArray> Paths;
    } cases[] = {
        {"folder", TWay::Folder, {In(dir, "in")}},
        {"drop", TWay::Drop, {latin1}},
        {"command line", TWay::CommandLine, {latin1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const auto form = Start();
        Add(*form, c.Way, c.Paths);
        ASSERT_EQ(RowFiles(*form->ListView1), QList<QByteArray>{latin1});
        const QTreeWidgetItem& row = *form->ListView1->topLevelItem(0);
        EXPECT_EQ(row.text(lcFileName), shown);
        EXPECT_EQ(row.text(lcVideoSize), "320x240");
        EXPECT_EQ(row.text(lcProgress), "");
    }

    const auto form = Start();
    Choose(*form, form->ComboOutputFormat->findText("MOV - QuickTime Video (*.mov)"));
    form->EditOutputFolder->setText(QString::fromStdString((dir / "out").string()));
    Add(*form, TWay::Folder, {In(dir, "in")});
    form->ButtonConvert->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->TimerConvertAgain.isActive() && !ConversionInProgress; },
                                RunTimeoutMs));
    EXPECT_EQ(form->ListView1->topLevelItem(0)->text(lcProgress), "Done")
        << form->ListView1->topLevelItem(0)->toolTip(lcProgress).toStdString();
    EXPECT_TRUE(std::filesystem::is_regular_file(In(dir, "out/latin1-\xe9t\xe9.mov").toStdString()));
}

// The engine's own "unicode:" names are never read into a user's names: a
// file called "unicode:a.mov" is that file, not "a.mov" beside it.
TEST_F(AddNamesTest, AFileNamedLikeAnEngineAddressIsThatFile)
{
    const std::filesystem::path dir = Folder->Path();
    const QByteArray named = In(dir, "unicode:a.mov");
    Copy(Other(), named);
    Copy(Clip(), In(dir, "a.mov"));

    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir.string())));
    const struct {
        const char* What;
        TWay Way;
        QList<QByteArray> Paths;
    } cases[] = {
        {"open dialog", TWay::Dialog, {named}},
        {"drop", TWay::Drop, {named}},
        {"command line, relative", TWay::CommandLine, {"unicode:a.mov"}},
        {"command line, below the current folder", TWay::CommandLine, {"./unicode:a.mov"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const auto form = Start();
        Add(*form, c.Way, c.Paths);
        EXPECT_EQ(RowFiles(*form->ListView1), QList<QByteArray>{named});
        EXPECT_EQ(form->ListView1->topLevelItem(0)->text(lcVideoSize), "176x144");
    }
    QDir::setCurrent(before);
}

} // namespace
