/*
 * Installs a wakeup that queues PumpMainThreadCalls on the application's loop and an idle hook
 * processing events up to 5 ms; the destructor clears both.
 */
#include "EngineEvents.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "Threading.h"

TEngineEventLink::TEngineEventLink()
{
    SetMainThreadWakeup([] {
        QMetaObject::invokeMethod(qApp, [] { PumpMainThreadCalls(); }, Qt::QueuedConnection);
    });
    SetMainThreadIdle([] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); });
}

TEngineEventLink::~TEngineEventLink()
{
    SetMainThreadIdle({});
    SetMainThreadWakeup({});
}
