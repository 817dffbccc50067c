#include <QApplication>
#include <cstdlib>

#include "EngineEvents.h"
#include "MessageBox.h"
#include "Unit1.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("Reelsmith");
    const TEngineEventLink engineEvents;

    TQtDialogs dialogs;
    int rc = EXIT_FAILURE;
    {
        TForm1 form1(dialogs);
        if (!form1.StartupFailed()) {
            form1.show();
            rc = app.exec();
        }
    }
    return rc;
}
