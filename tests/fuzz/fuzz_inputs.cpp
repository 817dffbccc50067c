// Fuzzing target for what a user's file goes through: the probe (open,
// stream facts, a few pictures and some audio) and a short conversion.
// Built only by tests/fuzz/run.sh (libFuzzer, clang); the seed corpus is
// made on the first run from the project's own media fixtures.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "FFDecode.h"
#include "FFLog.h"
#include "FFmpeg.h"
#include "support/MediaFixtures.h"

namespace {

namespace fs = std::filesystem;

std::string Scratch(const char* AName)
{
    return "/dev/shm/reelsmith-fuzz-" + std::to_string(::getpid()) + "-" + AName;
}

void WriteFile(const std::string& AName, const uint8_t* AData, size_t ASize)
{
    if (FILE* f = std::fopen(AName.c_str(), "wb")) {
        std::fwrite(AData, 1, ASize, f);
        std::fclose(f);
    }
}

// Seeds: every kind of file the program is made for, small.
void MakeSeeds(const fs::path& AFolder)
{
    if (!fs::is_directory(AFolder) || !fs::is_empty(AFolder))
        return;
    media::TMediaRecipe mov = media::MovRecipe(64, 48);
    mov.Duration = 300000;
    media::WriteMediaFile(AFolder / "seed.mov", mov);
    media::TMediaRecipe mp4 = media::Mp4Recipe(64, 48);
    mp4.Duration = 300000;
    media::WriteMediaFile(AFolder / "seed.mp4", mp4);
    media::TMediaRecipe m4a = media::M4aRecipe();
    m4a.Duration = 300000;
    media::WriteMediaFile(AFolder / "seed.m4a", m4a);
    media::TMediaRecipe subtitled = mov;
    subtitled.Subtitles.push_back({"eng"});
    subtitled.Chapters.push_back({0, 200000, "one"});
    media::WriteMediaFile(AFolder / "seed-text.mov", subtitled);
}

void Probe(const std::string& AFileName)
{
    TFFDecoder probe;
    if (!probe.LoadFile(AFileName))
        return;
    probe.FileStreamInfo();
    probe.FirstVideoStreamInfo();
    probe.FirstAudioStreamInfo();
    probe.FileInfoText();
    for (int i = 0; i < 5 && probe.Decode(); ++i)
        probe.GetBitmapPtr();
    uint8_t samples[4096];
    for (int i = 0; i < 5 && probe.ReadAudio(samples, sizeof samples) > 0; ++i) {
    }
}

void Convert(const std::string& AFileName)
{
    TFFmpeg job(2);
    job.SetReadTimeout(2000);
    if (!job.OpenInputFile(AFileName))
        return;
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"vcodec", "mpeg4"}, {"s", "32x24"}, {"acodec", "aac"}, {"t", "0.5"}, {"scodec", "mov_text"}})
        job.SetExtOption(name, value);
    if (job.OpenOutputFile(Scratch("out.mp4"), false) < 0)
        return;
    job.StartConvert(false);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FFLogger().SetLogLevel(TLogLevel::llQuiet);
    if (!FFLoader().Load(EncoderLibraries)) {
        std::fprintf(stderr, "%s\n", FFLoader().LastErrMsg().c_str());
        std::_Exit(1);
    }
    for (int i = 1; i < *argc; ++i)
        if ((*argv)[i][0] != '-')
            MakeSeeds((*argv)[i]);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const std::string input = Scratch("in.mov");
    WriteFile(input, AData, ASize);
    try {
        Probe(input);
        Convert(input);
    } catch (const std::exception&) {
        // Raised failures are reported results, not faults.
    }
    std::remove(input.c_str());
    std::remove(Scratch("out.mp4").c_str());
    return 0;
}
