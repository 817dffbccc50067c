// Opens the main window, adds two generated media files through "Add File",
// converts them with "Go Convert " and saves a picture of the window with
// its finished rows: shot_conversion [output.png]
#include <QApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QTreeWidget>
#include <cstdio>
#include <exception>
#include <utility>

#include "EngineEvents.h"
#include "FFLoad.h"
#include "support/FileListDriver.h"
#include "support/MediaFixtures.h"

// Writes two one-second clips to a temporary input folder and makes the open dialog answer with
// them. It adds them with Add File and converts them into a second temporary folder with Go
// Convert. It then requires every row's progress column to read Done and the only message shown to
// be the completion notice, and saves the window's picture and prints its path. Any failure is
// printed to standard error and ends with exit code 1.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString output = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("conversion.png");
    try {
        const TScratchSettings settings;
        const TEngineEventLink engineEvents;
        // The fixtures bind their entry points from the libraries as loaded, so loading must
        // succeed before any file is written.
        if (!FFLoader().Load(EncoderLibraries))
            throw std::runtime_error(FFLoader().LastErrMsg());

        // One second each; the underscore shows that rows fit their text.
        const media::TTempDir inputFolder;
        const media::TTempDir outputFolder;
        TAnsweredDialogs dialogs;
        for (auto [name, recipe] : {std::pair{"clip_ntsc.mov", media::MovRecipe(320, 240, {30000, 1001})},
                                    std::pair{"Interview.mp4", media::Mp4Recipe(176, 144, {25, 1})}}) {
            // Microseconds, so each clip lasts one second.
            recipe.Duration = 1000000;
            media::WriteMediaFile(inputFolder.File(name), recipe);
            dialogs.Files << QString::fromStdString(inputFolder.File(name));
        }
        TForm1 form(dialogs);
        if (form.StartupFailed())
            throw std::runtime_error(dialogs.Messages.join('\n').toStdString());
        form.show();
        QCoreApplication::processEvents();
        // Set after the window is shown, so the converted files go into the temporary folder,
        // which is removed when the try block ends.
        form.EditOutputFolder->setText(QString::fromStdString(outputFolder.Path().string()));
        ClickAddFile(form);
        ClickGoConvert(form);
        QStringList marks;
        for (int row = 0; row < form.ListView1->topLevelItemCount(); ++row)
            marks << form.ListView1->topLevelItem(row)->text(lcProgress);
        if (marks != QStringList{"Done", "Done"} || dialogs.Messages != QStringList{"All Conversions Completed"})
            throw std::runtime_error("the run ended with rows " + marks.join(", ").toStdString() + " and messages " +
                                     dialogs.Messages.join(" / ").toStdString());
        if (!form.grab().save(output))
            throw std::runtime_error("cannot write " + output.toStdString());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "shot_conversion: %s\n", e.what());
        return 1;
    }
    std::printf("%s\n", qPrintable(output));
    return 0;
}
