// The encoder component's task list: building tasks from the option records
// and the list operations. The run itself is in FFEncodeRun.cpp.
#include "FFEncode.h"

#include <stdexcept>

#include "EncoderTasks.h"
#include "FFLoad.h"
#include "FFLog.h"
#include "FFUtils.h"
#include "LoaderHooks.h"

// ---------------------------------------------------------------------------
// TFFmpegList
// ---------------------------------------------------------------------------

int TFFmpegList::Add(std::unique_ptr<TFFmpegTask> ATask)
{
    FList.push_back(std::move(ATask));
    return Count() - 1;
}

void TFFmpegList::Clear()
{
    FList.clear();
}

void TFFmpegList::Delete(int AIndex)
{
    // Item is called only for its bounds check, so a bad index raises "List index out of bounds
    // (n)" before erase runs. The erase moves every later task down one place: with tasks 0..3,
    // deleting 1 turns the old 2 and 3 into 1 and 2.
    Item(AIndex);
    FList.erase(FList.begin() + AIndex);
}

void TFFmpegList::Exchange(int AIndex1, int AIndex2)
{
    // Uses vector::at, so an index out of range raises std::out_of_range rather than the
    // FFmpegException that Item raises. Only the owning pointers are swapped, so references to the
    // tasks stay valid.
    std::swap(FList.at(AIndex1), FList.at(AIndex2));
}

TFFmpegTask& TFFmpegList::Item(int AIndex) const
{
    // Valid indices run from 0 to Count()-1. With three tasks, both 3 and -1 raise, and the
    // message carries the index given.
    if (AIndex < 0 || AIndex >= Count())
        throw FFmpegException(Format("List index out of bounds (%d)", AIndex));
    return *FList[AIndex];
}

int TFFmpegList::IndexOf(const TCustomFFmpeg* AJob) const
{
    // Linear search by pointer identity against each task's job. Returns -1 when no task owns
    // AJob.
    for (int i = 0; i < Count(); ++i)
        if (FList[i]->Job.get() == AJob)
            return i;
    return -1;
}

void TFFmpegList::Pause()
{
    // Reaches every task, started or not, and dereferences Job. NewTask gives each task a job
    // before it can be added.
    for (const auto& task : FList)
        task->Job->Pause();
}

void TFFmpegList::Resume()
{
    for (const auto& task : FList)
        task->Job->Resume();
}

void TFFmpegList::StopOrTerminate(bool AWaitForStop)
{
    // AWaitForStop is passed unchanged to each job, so the waiting happens task by task.
    for (const auto& task : FList)
        task->Job->StopConversion(AWaitForStop);
}

void TFFmpegList::SetPostHook(TPostHook AHook, bool AOn)
{
    // The lock is held across the whole loop, so the read-modify-write of each job's hook set does
    // not interleave with another holder of LockPostHooks.
    auto lock = LockPostHooks();
    for (const auto& task : FList) {
        // Copies the current set, changes one hook and writes it back, so hooks that are already
        // set stay as they are.
        TPostHooks hooks = task->Job->PostHooks();
        if (AOn)
            hooks.Include(AHook);
        else
            hooks.Exclude(AHook);
        task->Job->SetPostHooks(hooks);
    }
}

// ---------------------------------------------------------------------------
// Component
// ---------------------------------------------------------------------------

TCustomEncoder::TCustomEncoder(void* AOwner) : TFFBaseComponent(AOwner), FFFmpegList(std::make_unique<TFFmpegList>())
{
}

TFFDecoder& TCustomEncoder::Decoder()
{
    // Made once and then reused. Later calls return the same decoder until the encoder is
    // destroyed.
    if (!FDecoder)
        FDecoder = std::make_unique<TFFDecoder>(this);
    return *FDecoder;
}

TCustomEncoder::~TCustomEncoder()
{
    FClosing = true;
    OnProgress = nullptr;
    OnTerminate = nullptr;
    OnPreviewBitmap = nullptr;
    OnBeforeFindStreamInfo = nullptr;
    OnAudioHook = nullptr;
    OnVideoInputHook = nullptr;
    OnVideoOutputHook = nullptr;
    OnFrameInputHook = nullptr;
    OnFrameOutputHook = nullptr;
    // Deliveries in progress finish before the records go.
    for (std::mutex* lock : {&FAudioHookLock, &FPreviewLock, &FProgressLock, &FVideoHookLock, &FFrameHookLock,
                             &FFindStreamLock}) {
        // Taking and releasing each lock waits for any holder to finish. No lock stays held
        // afterward.
        lock->lock();
        lock->unlock();
    }
    // Handled apart from the loop because the list holds std::mutex pointers and this lock is a
    // recursive_mutex.
    FTerminateLock.lock();
    FTerminateLock.unlock();
    FPendingTasks = 0;
    FFFmpegList->Clear(); // each task stops its conversion and waits for it
    // Runs after Clear, so it also waits for end notifications raised while the tasks stopped.
    WaitForDeliveries();
}

bool TCustomEncoder::LoadAVLib(const TPathFileName& APath)
{
    InstallLoaderHooks();
    // InstallLoaderHooks runs before the load. On failure the loader writes its reason into
    // FLastErrMsg, and LoadAVLib returns the loader's result.
    return FFLoader().LoadFrom(APath, EncoderLibraries, FLastErrMsg);
}

bool TCustomEncoder::AVLibLoaded() const
{
    return FFLoader().Loaded(EncoderLibraries);
}

void TCustomEncoder::UnloadAVLib()
{
    FFLoader().Unload(EncoderLibraries);
}

void TCustomEncoder::SetPreview(bool AValue)
{
    FPreview = AValue;
    // The flag is stored for tasks that NewTask builds later, and the list call updates the tasks
    // that already exist. Both are needed for old and new tasks to agree.
    FFFmpegList->SetPostHook(TPostHook::phPreview, AValue);
}

void TCustomEncoder::SetPreviewBitmap(bool AValue)
{
    FPreviewBitmap = AValue;
    FFFmpegList->SetPostHook(TPostHook::phBitmap, AValue);
}

void TCustomEncoder::SetProgressInterval(int AValue)
{
    // Clamps from below only: 50 becomes 100, while 750 stays 750.
    FProgressInterval = std::max(AValue, 100);
}

void TCustomEncoder::CheckWorking(const char* AOperation) const
{
    if (FWorking)
        throw FFmpegException(Format("Cannot %s while working.", AOperation));
}

TFFmpegTask& TCustomEncoder::Task(int ATaskIndex) const
{
    return FFFmpegList->Item(ATaskIndex);
}

int TCustomEncoder::TasksCount() const
{
    return FFFmpegList->Count();
}

TFFmpegTask& TCustomEncoder::TaskOrThrow(int ATaskIndex) const
{
    // The same lookup as Task. Callers use it inside Guarded, so a bad index becomes a false or -1
    // result with the message in LastErrMsg.
    return FFFmpegList->Item(ATaskIndex);
}

template <class TResult, class TBody> TResult TCustomEncoder::Guarded(TResult AFailure, TBody ABody)
{
    // An FFmpegException keeps its cause. Any other std::exception clears LastErrCause. Exceptions
    // of other types are not caught here and reach the caller.
    try {
        return ABody();
    } catch (const FFmpegException& e) {
        FLastErrMsg = e.what();
        FLastErrCause = e.Cause();
        return AFailure;
    } catch (const std::exception& e) {
        FLastErrMsg = e.what();
        FLastErrCause = {};
        return AFailure;
    }
}

int TCustomEncoder::GetTaskIndex(const TCustomFFmpeg* AFFmpeg) const
{
    return FFFmpegList->IndexOf(AFFmpeg);
}

TFFDecoder* TCustomEncoder::TaskProbe(int ATaskIndex) const
{
    // The bounds test comes first so that Task, which throws on a bad index, is never reached with
    // one. A task with no opened input has no probe and yields null.
    if (ATaskIndex < 0 || ATaskIndex >= TasksCount() || Task(ATaskIndex).Decoders.empty())
        return nullptr;
    return Task(ATaskIndex).Decoders.front().get();
}

int64_t TCustomEncoder::TaskInputRead(int ATaskIndex) const
{
    // Also -1 when the task's job is null.
    if (ATaskIndex < 0 || ATaskIndex >= TasksCount() || !Task(ATaskIndex).Job)
        return -1;
    return Task(ATaskIndex).Job->InputRead();
}

const void* TCustomEncoder::TaskJob(int ATaskIndex) const
{
    if (ATaskIndex < 0 || ATaskIndex >= TasksCount())
        return nullptr;
    return Task(ATaskIndex).Job.get();
}

// ---------------------------------------------------------------------------
// Building tasks
// ---------------------------------------------------------------------------

std::unique_ptr<TFFmpegTask> TCustomEncoder::NewTask()
{
    auto task = std::make_unique<TFFmpegTask>();
    // A capacity the job refuses reaches the caller.
    task->Job = std::make_unique<TFFmpeg>(CustomMaxFiles);
    TFFmpeg& job = *task->Job;
    job.HaltOnInvalidOption = HaltOnInvalidOption;
    job.SetVerbose(Verbose);
    // The hook set is built from the current flags, so a task added after SetPreview or
    // SetPreviewBitmap starts the same as the existing ones.
    TPostHooks hooks;
    if (FPreview)
        hooks.Include(TPostHook::phPreview);
    if (FPreviewBitmap)
        hooks.Include(TPostHook::phBitmap);
    job.SetPostHooks(hooks);
    // The handlers capture this, so the encoder must outlive its jobs. The destructor clears the
    // list before its members go.
    job.OnBeforeFindStreamInfo = [this](TCustomFFmpeg* ASender, AVFormatContext* AContext) {
        DoBeforeFindStreamInfo(ASender, AContext);
    };
    job.OnPreviewBitmap = [this](TCustomFFmpeg* ASender, TBitmap& ABitmap, int AFrameNumber, int64_t APTS) {
        DoPreviewBitmap(ASender, ABitmap, AFrameNumber, APTS);
    };
    return task;
}

void TCustomEncoder::AddInput(TFFmpegTask& ATask, const TPathFileName& AFileName, const TInputOptions* AOptions)
{
    TFFmpeg& job = *ATask.Job;
    job.HaltOnInvalidOption = HaltOnInvalidOption;
    // The new input's slot is the count of inputs the job has already opened. With 2 open, index
    // is 2 and both vectors grow to at least 3; std::max never shrinks a longer vector.
    const size_t index = static_cast<size_t>(job.nb_input_files());
    ATask.InputOptions.resize(std::max(ATask.InputOptions.size(), index + 1));
    // Without options, a default record is stored and ApplyInputOptions is skipped.
    ATask.InputOptions[index] = AOptions ? *AOptions : TInputOptions();
    if (AOptions) {
        TInputOptions& copy = ATask.InputOptions[index];
        // The record's FileName falls back to AFileName only when the options left it empty.
        if (copy.FileName.empty())
            copy.FileName = AFileName;
        ApplyInputOptions(job, copy);
    }
    job.SetReadTimeout(ReadTimeout);
    // On failure the slot's record is reset, but the slot itself is kept. The failure is rethrown
    // with the job's message and cause for Guarded to record.
    if (!job.OpenInputFile(AFileName)) {
        ATask.InputOptions[index] = TInputOptions();
        throw FFmpegFailure(job.LastErrMsg(), job.LastErrCause());
    }
    // The probe is made only after the open succeeded. It reads the job's context for this input
    // rather than opening the file again.
    auto probe = std::make_unique<TFFDecoder>(this);
    probe->SetFileHandle(job.InputContext(static_cast<int>(index)));
    ATask.Decoders.resize(std::max(ATask.Decoders.size(), index + 1));
    ATask.Decoders[index] = std::move(probe);
}

int TCustomEncoder::AddTask(const TPathFileName& AFileName, const TInputOptions* AOptions)
{
    CheckWorking("AddTask");
    // NewTask runs outside Guarded, so its exceptions reach the caller. If AddInput fails, Guarded
    // returns -1 and the local unique_ptr destroys the unfinished task.
    std::unique_ptr<TFFmpegTask> task = NewTask();
    return Guarded(-1, [&] {
        AddInput(*task, AFileName, AOptions);
        TFFmpeg& job = *task->Job;
        // Progress and termination handlers are installed only once the first input has opened.
        job.OnProgress = [this](TCustomFFmpeg* ASender, int AFileIndex, int AFrameNumber, int AFPS, float AQuality,
                                float ABitRate, int64_t ACurrentSize, int64_t ACurrentDuration,
                                int64_t ATotalDuration) {
            DoProgress(ASender, AFileIndex, AFrameNumber, AFPS, AQuality, ABitRate, ACurrentSize, ACurrentDuration,
                       ATotalDuration);
        };
        job.OnTerminate = [this](TCustomFFmpeg* ASender) { DoTerminate(ASender); };
        // The task's index in the list is the call's result.
        return FFFmpegList->Add(std::move(task));
    });
}

int TCustomEncoder::AddTask(const TPathFileName& AFileName, const std::string& AExtOptions)
{
    // The text is parsed into a record and always passed as non-null, so the options path runs
    // even for empty text.
    const TInputOptions options = InputOptionsFromText(AExtOptions);
    return AddTask(AFileName, &options);
}

bool TCustomEncoder::AddInputFile(int ATaskIndex, const TPathFileName& AFileName, const TInputOptions* AOptions)
{
    CheckWorking("AddInputFile");
    return Guarded(false, [&] {
        TFFmpegTask& task = TaskOrThrow(ATaskIndex);
        // With MaxFiles 20 and 20 inputs open, this fails with "max input files 20 reached".
        if (task.Job->nb_input_files() >= task.Job->MaxFiles())
            throw FFmpegFailure(Format("max input files %d reached", task.Job->MaxFiles()));
        AddInput(task, AFileName, AOptions);
        return true;
    });
}

bool TCustomEncoder::AddInputFile(int ATaskIndex, const TPathFileName& AFileName, const std::string& AExtOptions)
{
    const TInputOptions options = InputOptionsFromText(AExtOptions);
    return AddInputFile(ATaskIndex, AFileName, &options);
}

void TCustomEncoder::InstallHooks(TFFmpeg& AJob, const TOutputOptions& AOptions)
{
    if (AOptions.AudioHook)
        AJob.OnAudioHook = [this](TCustomFFmpeg* ASender, int64_t APTS, uint8_t* ASample, int ASize, int ASampleRate,
                                  int AChannels, AVSampleFormat AFormat) {
            DoAudioHook(ASender, APTS, ASample, ASize, ASampleRate, AChannels, AFormat);
        };
    if (AOptions.VideoInputHook)
        AJob.OnInputVideoHook = [this](TCustomFFmpeg* ASender, TBitmap& ABitmap, int AFrameNumber, int64_t APTS,
                                       bool& AUpdate, bool& AStopHook) {
            DoInputVideoHook(ASender, ABitmap, AFrameNumber, APTS, AUpdate, AStopHook);
        };
    if (AOptions.VideoOutputHook)
        AJob.OnOutputVideoHook = [this](TCustomFFmpeg* ASender, TBitmap& ABitmap, int AFrameNumber, int64_t APTS,
                                        bool& AUpdate, bool& AStopHook) {
            DoOutputVideoHook(ASender, ABitmap, AFrameNumber, APTS, AUpdate, AStopHook);
        };
    if (AOptions.FrameInputHook)
        AJob.OnInputFrameHook = [this](TCustomFFmpeg* ASender, TAVPicture& APicture, AVPixelFormat APixFmt,
                                       int AFrameNumber, int AWidth, int AHeight, int64_t APTS) {
            DoInputFrameHook(ASender, APicture, APixFmt, AFrameNumber, AWidth, AHeight, APTS);
        };
    if (AOptions.FrameOutputHook)
        AJob.OnOutputFrameHook = [this](TCustomFFmpeg* ASender, TAVPicture& APicture, AVPixelFormat APixFmt,
                                        int AFrameNumber, int AWidth, int AHeight, int64_t APTS) {
            DoOutputFrameHook(ASender, APicture, APixFmt, AFrameNumber, AWidth, AHeight, APTS);
        };
    AJob.SetHookBitsPixel(AOptions.VideoHookBitsPixel);
}

bool TCustomEncoder::SetOutputFile(int ATaskIndex, const TPathFileName& AFileName, const TOutputOptions* AOptions)
{
    CheckWorking("SetOutputFile");
    return Guarded(false, [&] {
        TFFmpegTask& task = TaskOrThrow(ATaskIndex);
        TFFmpeg& job = *task.Job;
        if (job.nb_output_files() >= job.MaxFiles())
            throw FFmpegFailure(Format("max output files %d reached", job.MaxFiles()));
        job.HaltOnInvalidOption = HaltOnInvalidOption;
        const size_t index = static_cast<size_t>(job.nb_output_files());
        task.OutputOptions.resize(std::max(task.OutputOptions.size(), index + 1));
        task.OutputOptions[index] = AOptions ? *AOptions : TOutputOptions();
        TOutputOptions& copy = task.OutputOptions[index];
        // These defaults come back from ApplyOutputOptions and are passed to ApplyNewStreams after
        // the open. Without options they stay empty.
        TOptionLines defaults;
        if (AOptions) {
            if (copy.FileName.empty())
                copy.FileName = AFileName;
            defaults = ApplyOutputOptions(job, copy);
            // Hooks are installed before the file is opened. Each is installed only when its flag
            // is set, and the bits per pixel are always passed on.
            InstallHooks(job, copy);
        }
        job.SetReadTimeout(ReadTimeout);
        // Join needs an options record; a call without one never joins.
        const bool join = AOptions && copy.Join;
        // A negative result means failure. The slot's record is reset and the job's message and
        // cause are rethrown.
        if (job.OpenOutputFile(AFileName, join) < 0) {
            copy = TOutputOptions();
            throw FFmpegFailure(job.LastErrMsg(), job.LastErrCause());
        }
        if (AOptions) {
            // Streams are added only after the output opened, and join mode is set up last.
            ApplyNewStreams(job, copy, defaults);
            if (join)
                job.SetupJoinMode();
        }
        return true;
    });
}

bool TCustomEncoder::SetOutputFile(int ATaskIndex, const TPathFileName& AFileName, const std::string& AExtOptions)
{
    const TOutputOptions options = OutputOptionsFromText(AExtOptions);
    return SetOutputFile(ATaskIndex, AFileName, &options);
}

void TCustomEncoder::ClearTasks()
{
    // Allowed during a run only once it has terminated.
    if (FWorking && !FTerminated)
        throw FFmpegException("Cannot ClearTasks while working.");
    FFFmpegList->Clear();
    // All run state returns to idle values before ReapDeliveries.
    FLastErrMsg.clear();
    FLastErrCause = {};
    FCompleteTasks = 0;
    FCurrentTask = -1;
    FPendingTasks = 0;
    FTerminated = false;
    FThreadMode = false;
    FWorking = false;
    FPaused = false;
    ReapDeliveries();
}

void TCustomEncoder::Exchange(int ATaskIndex1, int ATaskIndex2)
{
    CheckWorking("Exchange");
    // Swapping changes the two tasks' indices, so it is refused during a run.
    FFFmpegList->Exchange(ATaskIndex1, ATaskIndex2);
}

void TCustomEncoder::RemoveTask(int ATaskIndex)
{
    CheckWorking("RemoveTask");
    // Delete shifts the indices of later tasks, so it too is refused during a run.
    FFFmpegList->Delete(ATaskIndex);
}
