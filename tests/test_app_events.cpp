// The link between the engine's main-thread waits and the Qt event loop.
#include <QTimer>
#include <chrono>
#include <thread>

#include "EngineEvents.h"
#include "Threading.h"
#include "test_app_support.h"

namespace {

using namespace std::chrono_literals;

// A wait of the engine on the main thread (a stop waiting for its run) keeps
// the window alive: timers fire and posted events are delivered meanwhile.
TEST(EngineEventLinkTest, WindowEventsAreServedWhileTheEngineWaits)
{
    const TEngineEventLink link;
    TEvent released;
    QTimer::singleShot(20, [&released] { released.Set(); });
    EXPECT_TRUE(WaitPumping(released, 10s));
}

// Calls handed over by an engine thread run from the event loop, without
// anyone pumping the queue by hand.
TEST(EngineEventLinkTest, HandedOverCallsRunFromTheEventLoop)
{
    const TEngineEventLink link;
    bool ranOnMain = false;
    std::thread worker([&ranOnMain] { CallInMainThread([&ranOnMain] { ranOnMain = IsMainThread(); }); });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!ranOnMain && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    EXPECT_TRUE(ranOnMain);
}

// Once the link is gone the engine no longer drives the event loop.
TEST(EngineEventLinkTest, WaitsNoLongerServeWindowEventsAfterTheLinkIsGone)
{
    { const TEngineEventLink link; }
    TEvent released;
    QTimer::singleShot(0, [&released] { released.Set(); });
    EXPECT_FALSE(WaitPumping(released, 100ms));
    QCoreApplication::processEvents();
    EXPECT_TRUE(released.IsSet());
}

} // namespace
