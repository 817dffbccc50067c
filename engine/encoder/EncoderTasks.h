// The encoder component's tasks: each conversion job with the option records
// it was built from and the probes of its inputs. Engine code and the
// engine's tests reach them through TCustomEncoder::Task.
#pragma once

#include <memory>
#include <vector>

#include "FFDecode.h"
#include "FFEncodeOptions.h"
#include "FFmpeg.h"
#include "FrameHook.h"

// A task with what the encoder keeps per file of it: the option records as
// given and a probe of each input, which reads the task's own context.
struct TFFmpegTask {
    std::unique_ptr<TFFmpeg> Job; // first: outlives the probes of its inputs
    std::vector<TInputOptions> InputOptions;
    std::vector<TOutputOptions> OutputOptions;
    std::vector<std::unique_ptr<TFFDecoder>> Decoders;
};

// The encoder's tasks, owned and in order.
class TFFmpegList {
public:
    int Add(std::unique_ptr<TFFmpegTask> ATask);
    void Clear();
    void Delete(int AIndex);
    void Exchange(int AIndex1, int AIndex2);
    TFFmpegTask& Item(int AIndex) const;
    int IndexOf(const TCustomFFmpeg* AJob) const;
    int Count() const { return static_cast<int>(FList.size()); }
    void Pause();
    void Resume();
    void StopOrTerminate(bool AWaitForStop);
    void SetPostHook(TPostHook AHook, bool AOn);

private:
    std::vector<std::unique_ptr<TFFmpegTask>> FList;
};
