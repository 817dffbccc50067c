#include <gtest/gtest.h>

#include <cfenv>
#include <string>
#include <vector>

#include "FFEncode.h"
#include "FFLoad.h"
#include "FFLog.h"

namespace {

const TLibrary Every[] = {TLibrary::avCodec, TLibrary::avDevice, TLibrary::avFilter, TLibrary::avFormat,
                          TLibrary::avUtil,  TLibrary::swScale,  TLibrary::swResample, TLibrary::myUtil};

class LoaderTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        FFLoader().Unload(AllLibraries);
        for (TLibrary l : Every)
            FFLoader().SetLibraryName(l, "");
        FFLoader().SetLibraryPath("");
    }
    static bool NoneLoaded()
    {
        for (TLibrary l : Every)
            if (FFLoader().Loaded(l))
                return false;
        return true;
    }
};

TEST_F(LoaderTest, LoadsEverySetFromTheSystemSearchAndAgainWithoutRebinding)
{
    TCustomEncoder encoder;
    ASSERT_TRUE(encoder.LoadAVLib("")) << encoder.LastErrMsg();
    EXPECT_TRUE(encoder.AVLibLoaded());
    EXPECT_NE(ff::avformat_open_input, nullptr);
    EXPECT_NE(ff::vsnprintf, nullptr);
    const auto bound = ff::avformat_open_input;
    // A folder without the libraries falls back to the system search.
    ASSERT_TRUE(encoder.LoadAVLib(::testing::TempDir())) << encoder.LastErrMsg();
    EXPECT_EQ(ff::avformat_open_input, bound);
    encoder.UnloadAVLib();
    EXPECT_FALSE(encoder.AVLibLoaded());
    EXPECT_TRUE(NoneLoaded());
}

TEST_F(LoaderTest, UnloadClearsEveryPointerOfThatLibrary)
{
    ASSERT_TRUE(FFLoader().Load(EncoderLibraries));
    FFLoader().Unload(TLibrary::avCodec);
    EXPECT_FALSE(FFLoader().Loaded(TLibrary::avCodec));
    EXPECT_EQ(ff::avcodec_descriptor_get, nullptr);
    EXPECT_TRUE(FFLoader().Loaded(TLibrary::avFormat));
    EXPECT_FALSE(FFLoader().Loaded(DecoderLibraries));
}

TEST_F(LoaderTest, MissingLibraryFileFailsTheWholeSet)
{
    ASSERT_TRUE(FFLoader().Load(TLibrary::avCodec)); // loaded before: unloaded by the failure too
    FFLoader().SetLibraryName(TLibrary::avFormat, "/nonexistent/libavformat-missing.so.59");
    TCustomEncoder encoder;
    EXPECT_FALSE(encoder.LoadAVLib(""));
    EXPECT_EQ(encoder.LastErrMsg().rfind("Load library /nonexistent/libavformat-missing.so.59 error: ", 0), 0u)
        << encoder.LastErrMsg();
    EXPECT_TRUE(NoneLoaded());
    EXPECT_EQ(ff::avcodec_descriptor_get, nullptr);
}

TEST_F(LoaderTest, MissingEntryPointNamesItAndLeavesTheSetUnloaded)
{
    FFLoader().SetLibraryName(TLibrary::swScale, STUB_SWSCALE_PATH);
    TCustomEncoder encoder;
    EXPECT_FALSE(encoder.LoadAVLib(""));
    const std::string expected = std::string("Load function sws_scale@") + STUB_SWSCALE_PATH + " error: ";
    EXPECT_EQ(encoder.LastErrMsg().rfind(expected, 0), 0u) << encoder.LastErrMsg();
    EXPECT_TRUE(NoneLoaded());
    EXPECT_EQ(ff::sws_alloc_context, nullptr); // bound before the failure, cleared again
}

TEST(LockManager, CreateObtainReleaseDestroyAndMisuse)
{
    std::vector<std::string> lines;
    FFLogger().TriggerEventInMainThread = false;
    FFLogger().SetLogLevel(TLogLevel::llDebug);
    FFLogger().OnLog = [&](const void*, uint32_t, TLogLevel, const std::string& m) { lines.push_back(m); };

    void* never = nullptr;
    EXPECT_EQ(LockManagerCallback(&never, lmObtain), -1);
    EXPECT_EQ(lines.back(), "[lock manager] error, mutex not available.");
    EXPECT_EQ(LockManagerCallback(&never, lmDestroy), -1);
    EXPECT_EQ(never, nullptr);

    void* slot = nullptr;
    EXPECT_EQ(LockManagerCallback(&slot, lmCreate), 0);
    EXPECT_NE(slot, nullptr);
    EXPECT_EQ(LockManagerCallback(&slot, lmCreate), -1);
    EXPECT_NE(lines.back().find("already exist."), std::string::npos);
    EXPECT_EQ(LockManagerCallback(&slot, lmObtain), 0);
    EXPECT_EQ(LockManagerCallback(&slot, lmRelease), 0);
    EXPECT_EQ(LockManagerCallback(&slot, 7), -1);
    EXPECT_EQ(lines.back(), "[lock manager] error, invalid mutex operation 7.");
    EXPECT_EQ(LockManagerCallback(&slot, lmDestroy), 0);
    EXPECT_EQ(slot, nullptr);

    FFLogger().OnLog = nullptr;
    FFLogger().SetLogLevel(TLogLevel::llInfo);
    FFLogger().TriggerEventInMainThread = true;
}

struct TAsker {
    bool Answer;
    int Asked = 0;
    static bool Ask(void* s)
    {
        auto* self = static_cast<TAsker*>(s);
        ++self->Asked;
        return self->Answer;
    }
};

TEST(InterruptRegistry, FirstItemOfTheThreadDecides)
{
    TAsker yes{true}, no{false};
    TInterruptCB reg;
    EXPECT_FALSE(reg.Interrupt(CurrentThreadId()));
    reg.Add(CurrentThreadId(), &no, TAsker::Ask);
    reg.Add(CurrentThreadId(), &no, TAsker::Ask); // duplicate ignored
    reg.Add(CurrentThreadId(), &yes, TAsker::Ask);
    reg.Add(CurrentThreadId() + 1, &yes, TAsker::Ask);
    EXPECT_FALSE(reg.Interrupt(CurrentThreadId()));
    EXPECT_EQ(no.Asked, 1);
    EXPECT_EQ(yes.Asked, 0);
    reg.Remove(CurrentThreadId(), &no, TAsker::Ask);
    EXPECT_TRUE(reg.Interrupt(CurrentThreadId()));
    reg.Remove(CurrentThreadId(), &no, TAsker::Ask); // no match is fine
    reg.Clear();
    EXPECT_FALSE(reg.Interrupt(CurrentThreadId() + 1));
}

TEST(EngineStart, FloatingPointExceptionsAreMasked)
{
    EXPECT_EQ(fegetexcept(), 0);
}

} // namespace
