#include <QApplication>
#include <QByteArray>
#include <QList>
#include <cstdlib>

#include "EngineEvents.h"
#include "FFTypes.h"
#include "MessageBox.h"
#include "Unit1.h"

int main(int argc, char** argv)
{
    ReturnFreedMemoryToSystem();
    QApplication app(argc, argv);
    // What is left once the toolkit has taken its own options: files and
    // folders to add, as "Add File" and "Add Folder" would. Kept as bytes: a
    // name need not be text in any encoding.
    QList<QByteArray> paths;
    for (int i = 1; i < argc; ++i)
        paths << QByteArray(argv[i]);
    QApplication::setApplicationName("Reelsmith");
    const TEngineEventLink engineEvents;

    TQtDialogs dialogs;
    int rc = EXIT_FAILURE;
    {
        TForm1 form1(dialogs);
        if (!form1.StartupFailed()) {
            form1.show();
            form1.AddPaths(paths);
            rc = app.exec();
        }
    }
    return rc;
}
