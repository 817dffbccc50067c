#include <QApplication>
#include <QMainWindow>
#include <QMetaObject>

#include "FFEncode.h"
#include "MessageBox.h"
#include "Threading.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Engine calls handed to the main thread run from the Qt event loop.
    SetMainThreadWakeup([] {
        QMetaObject::invokeMethod(qApp, [] { PumpMainThreadCalls(); }, Qt::QueuedConnection);
    });

    TCustomEncoder encoder;
    TQtDialogs dialogs;
    if (!encoder.LoadAVLib(QCoreApplication::applicationDirPath().toStdString())) {
        dialogs.Information(nullptr, "Information", "Some files are missing. Please re-install this software");
        return 0;
    }
    QMainWindow window;
    window.setWindowTitle("Reelsmith");
    window.resize(760, 513);
    window.show();
    const int rc = app.exec();
    SetMainThreadWakeup({});
    return rc;
}
