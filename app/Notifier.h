// Desktop notifications go through this interface so tests can see them;
// the program uses TDesktopNotifier.
#pragma once

#include <QString>

class TNotifier {
public:
    virtual ~TNotifier() = default;
    virtual void Notify(const QString& Summary, const QString& Body) = 0;
};

// The desktop's notification service (freedesktop.org) on the session bus.
// Sends without waiting for an answer; does nothing without a session bus.
class TDesktopNotifier : public TNotifier {
public:
    void Notify(const QString& Summary, const QString& Body) override;
};
