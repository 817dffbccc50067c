// The installed tree: `cmake --install` of this build puts the programs, the
// help document, the desktop entry with its icon, and the command line's
// manual page and bash completion where a desktop and a shell look for them,
// and the installed window finds its help.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include "HelpFile.h"

namespace {

// Runs `cmake --install` of this build into a fresh folder once for the suite.
class InstallTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Prefix = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(Prefix->isValid());
        QProcess install;
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(REELSMITH_CMAKE_COMMAND, {"--install", REELSMITH_BUILD_DIR, "--prefix", Prefix->path()});
        ASSERT_TRUE(install.waitForFinished(120000));
        ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();
    }
    static void TearDownTestSuite() { Prefix.reset(); }

    static QString Installed(const QString& Path) { return Prefix->filePath(Path); }

    static inline std::unique_ptr<QTemporaryDir> Prefix;
};

TEST_F(InstallTest, TheProgramsHelpDesktopEntryManualAndCompletionAreInTheirPlaces)
{
    const struct {
        QString Path;
        bool Executable;
    } files[] = {
        {"bin/reelsmith", true},
#if REELSMITH_WITH_CLI
        {"bin/reelsmith-cli", true},
        {"share/man/man1/reelsmith-cli.1", false},
        {"share/bash-completion/completions/reelsmith-cli", false},
#endif
        {"share/doc/reelsmith/help.html", false},
        {"share/applications/reelsmith.desktop", false},
        {"share/icons/hicolor/scalable/apps/reelsmith.svg", false},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.Path.toStdString());
        const QFileInfo info(Installed(file.Path));
        ASSERT_TRUE(info.isFile());
        EXPECT_GT(info.size(), 0);
        EXPECT_EQ(info.isExecutable(), file.Executable);
    }
}

// The entry starts the installed program with the files it is handed and
// names the installed icon.
TEST_F(InstallTest, TheDesktopEntryStartsTheProgramWithItsIcon)
{
    QSettings entry(Installed("share/applications/reelsmith.desktop"), QSettings::IniFormat);
    entry.beginGroup("Desktop Entry");
    EXPECT_EQ(entry.value("Type").toString(), "Application");
    EXPECT_EQ(entry.value("Name").toString(), "Reelsmith");
    const QStringList exec = entry.value("Exec").toString().split(' ');
    ASSERT_EQ(exec.size(), 2);
    EXPECT_TRUE(QFileInfo::exists(Installed("bin/" + exec[0])));
    EXPECT_EQ(exec[1], "%F");
    EXPECT_TRUE(QFileInfo::exists(Installed("share/icons/hicolor/scalable/apps/" + entry.value("Icon").toString() +
                                            ".svg")));
    EXPECT_EQ(entry.value("Terminal").toString(), "false");
}

TEST_F(InstallTest, TheInstalledWindowFindsItsHelp)
{
    EXPECT_EQ(QFileInfo(FindHelpFile(Installed("bin"))).canonicalFilePath(),
              QFileInfo(Installed("share/doc/reelsmith/help.html")).canonicalFilePath());
}

// In the build tree the help lies next to the program; that copy wins, and
// without either the one next to the program is named.
TEST(HelpFileTest, BesideTheProgramFirstThenTheInstalledCopy)
{
    const struct {
        const char* What;
        bool Beside, Installed;
        const char* Found;
    } cases[] = {
        {"build tree", true, false, "bin/help.html"},
        {"both", true, true, "bin/help.html"},
        {"installed", false, true, "share/doc/reelsmith/help.html"},
        {"neither", false, false, "bin/help.html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const QDir dir(root.path());
        ASSERT_TRUE(dir.mkpath("bin") && dir.mkpath("share/doc/reelsmith"));
        for (const auto& [present, path] : {std::pair{c.Beside, "bin/help.html"},
                                            std::pair{c.Installed, "share/doc/reelsmith/help.html"}}) {
            QFile file(dir.filePath(path));
            if (present) {
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            }
        }
        EXPECT_EQ(QDir::cleanPath(FindHelpFile(dir.filePath("bin"))), dir.filePath(c.Found));
    }
}

} // namespace
