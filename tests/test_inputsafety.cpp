// Inputs whose contents name other things to read (a playlist, a
// concatenation script) under a media file's name: the probe and the
// conversion job read the input and nothing it names, neither local files nor
// network addresses, and say so. Only a regular file is an input, found
// without waiting on a pipe. An output's name is only ever a file name.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "FFDecode.h"
#include "FFUtils.h"
#include "FFmpeg.h"
#include "UnicodeProtocol.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"

namespace {

// A descriptor closed with its owner.
class TDescriptor {
public:
    explicit TDescriptor(int AHandle) : FHandle(AHandle)
    {
        if (FHandle < 0)
            throw std::runtime_error(std::strerror(errno));
    }
    ~TDescriptor() { ::close(FHandle); }
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;
    int get() const { return FHandle; }

private:
    int FHandle;
};

// A TCP listener on the loopback address that drops every connection as soon
// as it arrives, so that a client never waits on it.
class TLoopbackListener {
public:
    TLoopbackListener() : FSocket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(FSocket.get(), reinterpret_cast<sockaddr*>(&address), length) < 0 ||
            ::listen(FSocket.get(), 8) < 0 ||
            ::getsockname(FSocket.get(), reinterpret_cast<sockaddr*>(&address), &length) < 0)
            throw std::runtime_error(std::strerror(errno));
        FPort = ntohs(address.sin_port);
        FServer = std::jthread([this](std::stop_token AStop) {
            while (!AStop.stop_requested())
                AcceptWaiting(20);
        });
    }

    std::string Address() const { return "127.0.0.1:" + std::to_string(FPort); }
    // Every connection made so far, including those not yet accepted.
    int Connections()
    {
        FServer.request_stop();
        FServer.join();
        AcceptWaiting(0);
        return FAccepted;
    }

private:
    void AcceptWaiting(int ATimeoutMs)
    {
        pollfd waiting{FSocket.get(), POLLIN, 0};
        while (::poll(&waiting, 1, ATimeoutMs) > 0) {
            const int peer = ::accept4(FSocket.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0)
                return;
            ::close(peer);
            ++FAccepted;
        }
    }

    TDescriptor FSocket;
    uint16_t FPort = 0;
    std::atomic<int> FAccepted{0};
    std::jthread FServer; // last: stopped before the socket closes
};

// Whether a file was opened since the watch began. The kernel queues the
// event within the open call, so asking afterwards needs no waiting.
class TOpenWatch {
public:
    explicit TOpenWatch(const std::string& AFileName) : FHandle(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (::inotify_add_watch(FHandle.get(), AFileName.c_str(), IN_OPEN | IN_ACCESS) < 0)
            throw std::runtime_error(std::strerror(errno));
    }
    bool Opened() const
    {
        alignas(inotify_event) char events[4096];
        return ::read(FHandle.get(), events, sizeof events) > 0;
    }

private:
    TDescriptor FHandle;
};

// Makes a folder the current one while alive.
class TCurrentFolder {
public:
    explicit TCurrentFolder(const std::filesystem::path& AFolder) : FPrevious(std::filesystem::current_path())
    {
        std::filesystem::create_directories(AFolder);
        std::filesystem::current_path(AFolder);
    }
    ~TCurrentFolder() { std::filesystem::current_path(FPrevious); }
    TCurrentFolder(const TCurrentFolder&) = delete;
    TCurrentFolder& operator=(const TCurrentFolder&) = delete;

private:
    std::filesystem::path FPrevious;
};

// A job that only opens inputs.
class TInputJob : public TFFmpeg {
public:
    TInputJob() : TFFmpeg(4) {}

protected:
    void Transcode() override { ADD_FAILURE() << "input tests never run a job"; }
    int ConfigureVideoFilters(TAVInputStream&, TAVOutputStream&) override
    {
        ADD_FAILURE() << "input tests never run a job";
        return AVERROR(ENOSYS);
    }
};

// Opens an input the way the probe or the job does, with a forced format
// when one is given; the error text, empty on success.
using TOpener = std::function<std::string(const std::string& AName, const std::string& AFormat)>;

const struct {
    const char* Name;
    TOpener Open;
} Openers[] = {
    {"probe",
     [](const std::string& AName, const std::string& AFormat) {
         TFFDecoder decoder;
         return decoder.LoadFile(AName, AFormat) ? std::string() : decoder.LastErrMsg();
     }},
    {"job",
     [](const std::string& AName, const std::string& AFormat) {
         TInputJob job;
         job.SetExtOption("f", AFormat);
         return job.OpenInputFile(AName) ? std::string() : job.LastErrMsg();
     }},
};

const char* const NameForms[] = {"", "unicode:"};

class InputSafetyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg();
        Dir = std::make_unique<media::TTempDir>();
        media::WriteMediaFile(Target(), media::MovRecipe());
    }
    static void TearDownTestSuite() { Dir.reset(); }

    static std::string File(const std::string& AName) { return Dir->File(AName); }
    // A media file; each script names a copy of its own.
    static std::string Target() { return File("target.mov"); }

    bool LogNames(const std::string& AText) const
    {
        const auto lines = Log.Lines();
        return std::any_of(lines.begin(), lines.end(),
                           [&AText](const auto& ALine) { return ALine.second.find(AText) != std::string::npos; });
    }

    static inline std::unique_ptr<media::TTempDir> Dir;
    TLogCapture Log{TLogLevel::llVerbose};
};

TEST_F(InputSafetyTest, ScriptsUnderAMediaNameAreRefusedAndNothingTheyNameIsOpened)
{
    const std::string playlistHead =
        "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:1.0,\n";
    const struct {
        const char* Kind;
        // The script's text, given the loopback listener's address and the
        // name of a media file in the test folder.
        std::function<std::string(const std::string& AListener, const std::string& AMedia)> Text;
        bool Network;
        // Whether the format asks the engine to open what the script names,
        // which refuses in words of its own; otherwise the format opens it in
        // a context of its own, left without a protocol to do it with.
        bool AsksTheEngine;
    } scripts[] = {
        {"playlist naming a network address",
         [&](const std::string& AListener, const std::string&) {
             return playlistHead + "http://" + AListener + "/segment.mov\n#EXT-X-ENDLIST\n";
         },
         true, true},
        {"playlist naming a local file",
         [&](const std::string&, const std::string& AMedia) {
             return playlistHead + "file:" + File(AMedia) + "\n#EXT-X-ENDLIST\n";
         },
         false, true},
        {"concatenation script naming a local file",
         [](const std::string&, const std::string& AMedia) { return "ffconcat version 1.0\nfile " + AMedia + "\n"; },
         false, false},
    };
    int n = 0;
    for (const auto& script : scripts)
        for (const char* form : NameForms)
            for (const auto& opener : Openers) {
                SCOPED_TRACE(testing::Message() << script.Kind << ", " << opener.Name << ", name form \"" << form
                                                << "\"");
                // A media file of its own, so that what the log names is
                // this case's and never taken for a repeat of the last one.
                const std::string referenced = "target-" + std::to_string(n) + ".mov";
                std::filesystem::copy_file(Target(), File(referenced));
                TLoopbackListener listener;
                const std::string input = File("script " + std::to_string(n++) + ".mov");
                media::WriteTextFile(input, script.Text(listener.Address(), referenced));
                const TOpenWatch watch(File(referenced));
                Log.Clear();

                const std::string name = form + input;
                const std::string error = opener.Open(name, "");
                if (script.AsksTheEngine)
                    EXPECT_EQ(error, FormatError(name, ErrorNestedOpenRefused));
                else
                    EXPECT_EQ(error.rfind(name + ": ", 0), 0u) << error;
                EXPECT_EQ(listener.Connections(), 0);
                EXPECT_FALSE(watch.Opened());
                EXPECT_TRUE(LogNames(script.Network ? listener.Address() : referenced));
            }
}

// The refusal is of what an input names, not of inputs: media files open in
// every name form, and a forced format that reads no file still opens.
TEST_F(InputSafetyTest, MediaFilesAndFormatsWithoutAFileStillOpen)
{
    const struct {
        std::string Name;
        const char* Format;
    } inputs[] = {
        {Target(), ""},
        {"unicode:" + Target(), ""},
        {"sine=frequency=440:duration=0.2", "lavfi"},
    };
    for (const auto& input : inputs)
        for (const auto& opener : Openers) {
            SCOPED_TRACE(testing::Message() << input.Name << ", " << opener.Name);
            EXPECT_EQ(opener.Open(input.Name, input.Format), "");
        }
}

// Only a regular file is an input. A pipe nobody writes to, a link to it, a
// socket, a device and a folder are refused with a reason, found without
// waiting for the pipe's other side. Should an open wait all the same, the
// pipe is let go after a long while, so that the case fails instead of
// hanging the suite.
TEST_F(InputSafetyTest, OnlyRegularFilesAreInputsAndNothingWaitsForAPipe)
{
    using namespace std::chrono_literals;
    const std::string pipe = File("pipe.mov");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string link = File("link to pipe.mov");
    std::filesystem::create_symlink(pipe, link);
    const std::string folder = File("folder.mov");
    std::filesystem::create_directory(folder);
    const std::string socketName = File("socket.mov");
    const TDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketName.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketName.c_str());
    ASSERT_EQ(::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    const struct {
        std::string Name;
        int Error;
    } inputs[] = {
        {pipe, ErrorNotRegularFile},       {link, ErrorNotRegularFile}, {socketName, ErrorNotRegularFile},
        {"/dev/null", ErrorNotRegularFile}, {folder, ErrorIsFolder},
    };
    for (const auto& input : inputs)
        for (const char* form : NameForms)
            for (const auto& opener : Openers) {
                const std::string name = form + input.Name;
                SCOPED_TRACE(name + ", " + opener.Name);
                std::future<std::string> error =
                    std::async(std::launch::async, [&opener, &name] { return opener.Open(name, ""); });
                bool letGo = false;
                if (error.wait_for(30s) != std::future_status::ready) {
                    letGo = true;
                    const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                    if (writer >= 0)
                        ::close(writer);
                }
                EXPECT_EQ(error.get(), FormatError(name, input.Error));
                EXPECT_FALSE(letGo) << "the open waited for the pipe's writer";
            }
}

// An output's name is only ever a file name: names that the libraries would
// take for an address or a stream ("tcp:", "udp:", "pipe:", "file:") are
// files of those names in the current folder. A conversion into them
// reaches no listener and leaves no file elsewhere, and the MP4 "faststart"
// pass reopens the output's own file, nothing else.
TEST_F(InputSafetyTest, OutputNamesAreOnlyFileNames)
{
    TLoopbackListener listener;
    const std::string address = listener.Address();
    const TCurrentFolder here(Dir->Path() / "outputs");
    for (const std::string& folder : {std::string("tcp:"), "tcp:" + address, "udp:" + address})
        std::filesystem::create_directory(folder);
    const struct {
        std::string Name;
        const char* Format;
    } outputs[] = {
        {"tcp:" + address + "/x.mp4", ""},
        {"tcp://" + address, "mp4"},
        {"udp:" + address + "/x.mp4", ""},
        {"pipe:", "mp4"},
        {"pipe:1", "mp4"},
        {"file:out2", "mp4"},
    };
    for (const auto& output : outputs) {
        SCOPED_TRACE(output.Name);
        Log.Clear();
        TFFmpeg job(4);
        ASSERT_TRUE(job.OpenInputFile(Target())) << job.LastErrMsg();
        if (*output.Format)
            job.SetExtOption("f", output.Format);
        job.SetExtOption("movflags", "+faststart");
        ASSERT_EQ(job.OpenOutputFile(output.Name, false), 1) << job.LastErrMsg();
        job.StartConvert(false);
        EXPECT_TRUE(job.Finished());
        EXPECT_EQ(job.FatalMessage(), "");
        const std::string bytes = media::FileBytes(output.Name);
        ASSERT_NE(bytes.find("mdat"), std::string::npos);
        EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));
        EXPECT_FALSE(LogNames("Refused to open"));
        EXPECT_EQ(Openers[0].Open(output.Name, ""), "");
    }
    EXPECT_FALSE(std::filesystem::exists("out2"));
    EXPECT_EQ(listener.Connections(), 0);
}

} // namespace
