// Opens the main window, adds a few generated media files through "Add File"
// and saves a picture of the window: shot_filelist [output.png]
#include <QApplication>
#include <QPixmap>
#include <cstdio>
#include <exception>

#include "FFLoad.h"
#include "support/FileListDriver.h"
#include "support/MediaFixtures.h"

// Generates four media files of different kinds, plus one text file named like a movie, in a
// temporary folder. The open dialog answers with all five, Add File is clicked, and a picture of
// the window is saved and its path printed; any failure is printed to standard error with exit
// code 1.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString output = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("filelist.png");
    try {
        const TScratchSettings settings;
        if (!FFLoader().Load(EncoderLibraries))
            throw std::runtime_error(FFLoader().LastErrMsg());

        const media::TTempDir dir;
        media::TMediaRecipe holiday = media::MovRecipe(640, 360, {30000, 1001});
        // Durations are microseconds: 3.2 seconds here.
        holiday.Duration = 3200000;
        media::WriteMediaFile(dir.File("Holiday at the lake.mov"), holiday);
        media::TMediaRecipe interview = media::Mp4Recipe(320, 240, {25, 1});
        interview.Duration = 2000000;
        media::WriteMediaFile(dir.File("Interview.mp4"), interview);
        media::TMediaRecipe song = media::M4aRecipe();
        song.Duration = 5000000;
        media::WriteMediaFile(dir.File("Theme song.m4a"), song);
        media::TMediaRecipe capture = media::MovRecipe(480, 272, {15, 1});
        // An m4v file without audio; its length is the recipe's default, since no Duration is set.
        capture.Format = "m4v";
        capture.Audio.clear();
        media::WriteMediaFile(dir.File("Screen capture.m4v"), capture);
        // Not media despite its extension; the add command receives it like the others.
        media::WriteTextFile(dir.File("Notes.mov"), "Not a movie.\n");

        TAnsweredDialogs dialogs;
        // The open dialog answers with these paths in this order.
        for (const char* name :
             {"Holiday at the lake.mov", "Interview.mp4", "Theme song.m4a", "Screen capture.m4v", "Notes.mov"})
            dialogs.Files << QString::fromStdString(dir.File(name));
        TForm1 form(dialogs);
        if (form.StartupFailed())
            throw std::runtime_error(dialogs.Messages.join('\n').toStdString());
        form.show();
        QCoreApplication::processEvents();
        ClickAddFile(form);
        if (!form.grab().save(output))
            throw std::runtime_error("cannot write " + output.toStdString());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "shot_filelist: %s\n", e.what());
        return 1;
    }
    std::printf("%s\n", qPrintable(output));
    return 0;
}
