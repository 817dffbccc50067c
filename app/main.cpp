#include <QApplication>
#include <QMetaObject>
#include <cstdlib>

#include "MessageBox.h"
#include "Threading.h"
#include "Unit1.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("Reelsmith");
    // Engine calls handed to the main thread run from the Qt event loop.
    SetMainThreadWakeup([] {
        QMetaObject::invokeMethod(qApp, [] { PumpMainThreadCalls(); }, Qt::QueuedConnection);
    });

    TQtDialogs dialogs;
    int rc = EXIT_FAILURE;
    {
        TForm1 form1(dialogs);
        if (!form1.StartupFailed()) {
            form1.show();
            rc = app.exec();
        }
    }
    SetMainThreadWakeup({});
    return rc;
}
