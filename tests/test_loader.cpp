/*
 * Tests for loading and unloading the media libraries and for small engine services. LoaderTest
 * loads sets from the system search or a folder and checks that the bound ff:: pointers are set,
 * reused and cleared. A missing library file or entry point leaves the whole set unloaded. An
 * unload waits while engine objects still hold library objects. Other tests check that the binding
 * list holds only what the sources call, the lock manager callback, the interrupt registry and
 * floating-point exception masking. TearDown resets names and the search path, so each test starts
 * from the system search.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cfenv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "FFDecode.h"
#include "FFEncode.h"
#include "FFLoad.h"
#include "FFLog.h"
#include "FrameHook.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"

namespace {

// All libraries the loader knows, used to reset names and to check that none is loaded;
// MediaLibraries is the same list without myUtil, and the copy test copies and checks only those.
const TLibrary Every[] = {TLibrary::avCodec, TLibrary::avDevice, TLibrary::avFilter, TLibrary::avFormat,
                          TLibrary::avUtil,  TLibrary::swScale,  TLibrary::swResample, TLibrary::myUtil};
const TLibrary MediaLibraries[] = {TLibrary::avCodec, TLibrary::avDevice, TLibrary::avFilter, TLibrary::avFormat,
                                   TLibrary::avUtil,  TLibrary::swScale,  TLibrary::swResample};

// Every object mapped into the process whose file name is AFileName.
std::vector<std::string> MappedPaths(const std::string& AFileName)
{
    // Name refers to AFileName and Paths collects the matches; the struct travels through the
    // void* data because the callback is a captureless lambda passed as a plain function pointer.
    struct TSearch {
        const std::string& Name;
        std::vector<std::string> Paths;
    } search{AFileName, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto& s = *static_cast<TSearch*>(data);
            // dlpi_name is null-checked, and only the file name part is compared, so one library
            // mapped from two folders yields two paths.
            if (info->dlpi_name && std::filesystem::path(info->dlpi_name).filename() == s.Name)
                s.Paths.push_back(info->dlpi_name);
            // Returning 0 lets dl_iterate_phdr go on through every mapped object.
            return 0;
        },
        &search);
    return search.Paths;
}

std::string DeferredUnloadMessage(int AUsers)
{
    // The exact warning expected when an unload is deferred; AUsers is the count
    // FFLoader().Users() gave before the unload.
    return "The media libraries stay loaded until the " + std::to_string(AUsers) +
           " engine objects using them are released";
}

class LoaderTest : public ::testing::Test {
protected:
    // Unloads everything and restores default names and path, so a name such as the nonexistent
    // file set by one test cannot reach the next.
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
    // Kept so the second load can be shown to reuse the bound pointer rather than bind again.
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
    // Unloading avCodec alone clears its pointers, such as avcodec_descriptor_get, while avFormat
    // stays loaded.
    FFLoader().Unload(TLibrary::avCodec);
    EXPECT_FALSE(FFLoader().Loaded(TLibrary::avCodec));
    EXPECT_EQ(ff::avcodec_descriptor_get, nullptr);
    EXPECT_TRUE(FFLoader().Loaded(TLibrary::avFormat));
    EXPECT_FALSE(FFLoader().Loaded(DecoderLibraries));
}

TEST_F(LoaderTest, MissingLibraryFileFailsTheWholeSet)
{
    // avCodec is loaded before the failing set is tried, and the test then shows that the failure
    // unloads it and clears its pointer too.
    ASSERT_TRUE(FFLoader().Load(TLibrary::avCodec)); // loaded before: unloaded by the failure too
    FFLoader().SetLibraryName(TLibrary::avFormat, "/nonexistent/libavformat-missing.so.59");
    TCustomEncoder encoder;
    EXPECT_FALSE(encoder.LoadAVLib(""));
    // rfind with position 0 tests that the message starts with this prefix; the rest is the
    // dynamic linker's own text.
    EXPECT_EQ(encoder.LastErrMsg().rfind("Load library /nonexistent/libavformat-missing.so.59 error: ", 0), 0u)
        << encoder.LastErrMsg();
    EXPECT_TRUE(NoneLoaded());
    EXPECT_EQ(ff::avcodec_descriptor_get, nullptr);
}

TEST_F(LoaderTest, MissingEntryPointNamesItAndLeavesTheSetUnloaded)
{
    // The library at STUB_SWSCALE_PATH has no sws_scale, so the load fails there; the message
    // names the function and the file.
    FFLoader().SetLibraryName(TLibrary::swScale, STUB_SWSCALE_PATH);
    TCustomEncoder encoder;
    EXPECT_FALSE(encoder.LoadAVLib(""));
    const std::string expected = std::string("Load function sws_scale@") + STUB_SWSCALE_PATH + " error: ";
    EXPECT_EQ(encoder.LastErrMsg().rfind(expected, 0), 0u) << encoder.LastErrMsg();
    EXPECT_TRUE(NoneLoaded());
    EXPECT_EQ(ff::sws_alloc_context, nullptr); // bound before the failure, cleared again
}

TEST_F(LoaderTest, UnloadWaitsUntilTheLastEngineObjectHoldingLibraryObjectsIsGone)
{
    ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg();
    const media::TTempDir dir;
    const std::string clip = dir.Media("clip.mov", media::MovRecipe());

    // A decoder with an open file, decoder contexts, a picture and a scaler,
    // and a converter of its own with a scaler too.
    auto decoder = std::make_unique<TFFDecoder>();
    ASSERT_TRUE(decoder->LoadFile(clip)) << decoder->LastErrMsg();
    ASSERT_TRUE(decoder->Decode()) << decoder->LastErrMsg();
    ASSERT_NE(decoder->GetBitmapPtr(), nullptr) << decoder->LastErrMsg();
    auto converter = std::make_unique<TFormatConverter>();
    const AVFrame& picture = *decoder->Picture();
    ASSERT_TRUE(converter->PictureToRGB(PictureOf(picture), static_cast<AVPixelFormat>(picture.format), true,
                                        picture.height, picture.width))
        << converter->LastErrMsg();

    // Users counts the engine objects holding library objects; the decoder and the converter make
    // at least two.
    const int users = FFLoader().Users();
    ASSERT_GE(users, 2);
    {
        const TLogCapture log(TLogLevel::llWarning);
        // Both unload requests are deferred and each logs the same warning once, so exactly two
        // equal lines are expected.
        decoder->UnloadAVLib();
        FFLoader().Unload(AllLibraries);
        EXPECT_EQ(log.Lines(), (std::vector<std::pair<TLogLevel, std::string>>(
                                   2, {TLogLevel::llWarning, DeferredUnloadMessage(users)})));
    }
    EXPECT_TRUE(FFLoader().Loaded(AllLibraries));

    // With the decoder released the converter is still a user and the libraries stay; only the
    // last release unloads them and clears pointers such as sws_freeContext.
    decoder.reset();
    EXPECT_TRUE(FFLoader().Loaded(AllLibraries));
    converter.reset();
    EXPECT_EQ(FFLoader().Users(), 0);
    EXPECT_TRUE(NoneLoaded());
    EXPECT_EQ(ff::sws_freeContext, nullptr);
}

TEST_F(LoaderTest, LibrariesLoadedAgainBeforeTheLastUserGoesStay)
{
    ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg();
    // Copying a TLibraryUse makes a second user, hence the warning for 2 users.
    std::optional<TLibraryUse> use(std::in_place);
    std::optional<TLibraryUse> copy(*use);
    {
        const TLogCapture log(TLogLevel::llWarning);
        FFLoader().Unload(EncoderLibraries);
        EXPECT_TRUE(log.Logged(DeferredUnloadMessage(2), TLogLevel::llWarning));
    }
    // Loaded again while the unload is pending: after the last user goes these stay, while
    // avDevice and avFilter, asked to unload and not loaded again, are unloaded.
    ASSERT_TRUE(FFLoader().Load(DecoderLibraries)) << FFLoader().LastErrMsg();
    use.reset();
    EXPECT_TRUE(FFLoader().Loaded(EncoderLibraries)); // the copy still holds them
    {
        const TLogCapture log(TLogLevel::llWarning);
        // The release of the last user logs no warning.
        copy.reset();
        EXPECT_TRUE(log.Lines().empty());
    }
    EXPECT_TRUE(FFLoader().Loaded(DecoderLibraries));
    EXPECT_FALSE(FFLoader().Loaded(TLibrary::avDevice));
    EXPECT_FALSE(FFLoader().Loaded(TLibrary::avFilter));
    EXPECT_EQ(ff::avfilter_graph_free, nullptr);
}

// Copies, not links: the dynamic linker recognises a link to a file it has
// mapped, but a copy is a new file that only the SONAME match keeps single.
TEST_F(LoaderTest, LibrariesCopiedIntoAFolderAreMappedOnceAndLogThroughTheEngine)
{
    // Skips when a library is still mapped from an earlier load, because the dynamic linker would
    // then match the copy's SONAME to that mapping and the folder path would never be mapped.
    FFLoader().Unload(AllLibraries);
    for (TLibrary l : MediaLibraries)
        if (!MappedPaths(FFLoader().FileName(l)).empty())
            GTEST_SKIP() << FFLoader().FileName(l) << " stays mapped from an earlier load in this process";

    const media::TTempDir dir;
    for (TLibrary l : MediaLibraries)
        std::filesystem::copy_file(std::filesystem::path(FFMPEG_LIBDIR) / FFLoader().FileName(l),
                                   dir.Path() / FFLoader().FileName(l));
    std::string error;
    // error receives the loader's message when loading from the folder fails.
    ASSERT_TRUE(FFLoader().LoadFrom(dir.Path().string(), AllLibraries, error)) << error;

    const TLogCapture log(TLogLevel::llError);
    for (TLibrary l : MediaLibraries) {
        const std::string name = FFLoader().FileName(l);
        // Exactly one mapping of each library, and it is the copy in the folder.
        EXPECT_EQ(MappedPaths(name), std::vector<std::string>{dir.File(name)});
        // av_log as this library reaches it: from the utility library it
        // was linked against.
        void* handle = dlopen(dir.File(name).c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        const auto libraryLog = reinterpret_cast<decltype(&av_log)>(dlsym(handle, "av_log"));
        dlclose(handle);
        ASSERT_NE(libraryLog, nullptr) << name;
        // A call through the library's own av_log must reach the engine's log capture as an error
        // line.
        libraryLog(nullptr, AV_LOG_ERROR, "logged through %s\n", name.c_str());
        EXPECT_TRUE(log.Logged("logged through " + name, TLogLevel::llError));
    }
    ff::av_log(nullptr, AV_LOG_ERROR, "logged through the engine's binding\n");
    EXPECT_TRUE(log.Logged("logged through the engine's binding", TLogLevel::llError));
}

// The symbols of the rows of an entry list: AMacro(library, symbol).
std::set<std::string> EntryNames(const std::string& AList, const std::string& AMacro)
{
    // A row such as FF_ENTRY(avCodec, avcodec_open2) yields avcodec_open2; lines not starting with
    // the macro are skipped.
    std::ifstream in(std::string(REELSMITH_SOURCE_DIR) + "/" + AList);
    const std::regex row("^" + AMacro + R"(\(\w+, (\w+)\))");
    std::set<std::string> names;
    std::smatch m;
    for (std::string line; std::getline(in, line);)
        if (std::regex_search(line, m, row))
            names.insert(m[1]);
    return names;
}

// Every ff::name in the program's own sources.
std::set<std::string> ProductCalls()
{
    namespace fs = std::filesystem;
    // Any ff::name in a source counts, comments included; \b stops matches inside longer
    // identifiers.
    const std::regex call(R"(\bff::(\w+))");
    std::set<std::string> names;
    for (const char* dir : {"engine", "app", "profiles"})
        for (const auto& e : fs::recursive_directory_iterator(fs::path(REELSMITH_SOURCE_DIR) / dir)) {
            // Only .cpp and .h files are read; other files under the folders are ignored.
            if (e.path().extension() != ".cpp" && e.path().extension() != ".h")
                continue;
            std::stringstream text;
            text << std::ifstream(e.path()).rdbuf();
            const std::string s = text.str();
            for (std::sregex_iterator i(s.begin(), s.end(), call), end; i != end; ++i)
                names.insert((*i)[1]);
        }
    return names;
}

// A bound entry point the program never calls would still stop it from
// starting with a library that lacks it.
TEST(BindingList, HoldsOnlyWhatTheProgramCalls)
{
    const std::set<std::string> bound = EntryNames("engine/binding/FFLoadEntries.inc", "FF_ENTRY");
    const std::set<std::string> fixtures = EntryNames("tests/support/FixtureEntries.inc", "FX_ENTRY");
    // Lower bounds keep an unreadable or empty list from letting the set comparisons pass on empty
    // sets.
    ASSERT_GT(bound.size(), 100u);
    ASSERT_FALSE(fixtures.empty());
    const std::set<std::string> called = ProductCalls();
    std::vector<std::string> uncalled, twice;
    // uncalled holds names bound but never called through ff::; twice holds names bound by both
    // the engine list and the fixtures' list.
    std::ranges::set_difference(bound, called, std::back_inserter(uncalled));
    std::ranges::set_intersection(bound, fixtures, std::back_inserter(twice));
    EXPECT_EQ(uncalled, std::vector<std::string>{});
    EXPECT_EQ(twice, std::vector<std::string>{});
}

TEST(LockManager, CreateObtainReleaseDestroyAndMisuse)
{
    std::vector<std::string> lines;
    // Events are raised in this thread at debug level so each message lands in lines at once; the
    // last three lines restore the defaults.
    FFLogger().TriggerEventInMainThread = false;
    FFLogger().SetLogLevel(TLogLevel::llDebug);
    FFLogger().OnLog = [&](const void*, uint32_t, TLogLevel, const std::string& m) { lines.push_back(m); };

    void* never = nullptr;
    // Obtain and destroy on a null slot both fail with -1, and destroy leaves the slot null.
    EXPECT_EQ(LockManagerCallback(&never, lmObtain), -1);
    EXPECT_EQ(lines.back(), "[lock manager] error, mutex not available.");
    EXPECT_EQ(LockManagerCallback(&never, lmDestroy), -1);
    EXPECT_EQ(never, nullptr);

    void* slot = nullptr;
    EXPECT_EQ(LockManagerCallback(&slot, lmCreate), 0);
    EXPECT_NE(slot, nullptr);
    // A second create on a filled slot fails and logs "already exist."; an unknown operation code
    // such as 7 fails as well.
    EXPECT_EQ(LockManagerCallback(&slot, lmCreate), -1);
    EXPECT_NE(lines.back().find("already exist."), std::string::npos);
    EXPECT_EQ(LockManagerCallback(&slot, lmObtain), 0);
    EXPECT_EQ(LockManagerCallback(&slot, lmRelease), 0);
    EXPECT_EQ(LockManagerCallback(&slot, 7), -1);
    EXPECT_EQ(lines.back(), "[lock manager] error, invalid mutex operation 7.");
    // Destroy succeeds and sets the slot back to null.
    EXPECT_EQ(LockManagerCallback(&slot, lmDestroy), 0);
    EXPECT_EQ(slot, nullptr);

    FFLogger().OnLog = nullptr;
    FFLogger().SetLogLevel(TLogLevel::llInfo);
    FFLogger().TriggerEventInMainThread = true;
}

struct TAsker {
    bool Answer;
    int Asked = 0;
    // The registry's callback gets the object back as void*; each call is counted and returns the
    // fixed answer.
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
    // With nothing registered for the thread there is no interrupt.
    EXPECT_FALSE(reg.Interrupt(CurrentThreadId()));
    reg.Add(CurrentThreadId(), &no, TAsker::Ask);
    reg.Add(CurrentThreadId(), &no, TAsker::Ask); // duplicate ignored
    reg.Add(CurrentThreadId(), &yes, TAsker::Ask);
    reg.Add(CurrentThreadId() + 1, &yes, TAsker::Ask);
    // Only the first item registered for the thread is asked: no answers false and yes is never
    // called; after no is removed, yes is first and the answer turns true.
    EXPECT_FALSE(reg.Interrupt(CurrentThreadId()));
    EXPECT_EQ(no.Asked, 1);
    EXPECT_EQ(yes.Asked, 0);
    reg.Remove(CurrentThreadId(), &no, TAsker::Ask);
    EXPECT_TRUE(reg.Interrupt(CurrentThreadId()));
    reg.Remove(CurrentThreadId(), &no, TAsker::Ask); // no match is fine
    reg.Clear();
    // Clear removes the other thread's item too, so that thread is no longer interrupted.
    EXPECT_FALSE(reg.Interrupt(CurrentThreadId() + 1));
}

TEST(EngineStart, FloatingPointExceptionsAreMaskedWhileTheEngineRunsAndRestoredAfter)
{
    // Traps on division by zero before the engine object masks all exceptions while it lives and
    // restores the trap on destruction; the last line leaves no traps enabled.
    feenableexcept(FE_DIVBYZERO);
    {
        const TMaskedFPExceptions engine;
        EXPECT_EQ(fegetexcept(), 0);
    }
    EXPECT_EQ(fegetexcept(), FE_DIVBYZERO);
    fedisableexcept(FE_ALL_EXCEPT);
}

} // namespace
