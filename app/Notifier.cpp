/*
 * Sends one desktop notification as a D-Bus method call to the freedesktop.org Notifications
 * service on the session bus, without waiting for a reply.
 */
#include "Notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

void TDesktopNotifier::Notify(const QString& Summary, const QString& Body)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                       QStringLiteral("/org/freedesktop/Notifications"),
                                       QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // The desktop entry lets the desktop show the program's own name and icon.
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("reelsmith")}};
    // Arguments in the Notify order: application name, replaces-id 0 (a new notification), icon
    // name, summary, body, no actions, hints, and expire timeout -1 (the server's default).
    call << QStringLiteral("Reelsmith") << 0u << QStringLiteral("reelsmith") << Summary << Body << QStringList()
         << hints << -1;
    // send() does not wait for a reply, so a failed delivery goes unnoticed here.
    bus.send(call);
}
