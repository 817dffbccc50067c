/*
 * ExamineFile turns one name into a TAddedFile. TAddJob::Run, on the worker thread, lists the
 * names and records the total. It then examines each name and appends the result under FLock,
 * calling Arrived after each one. Take and Total read the same state under that lock from the UI
 * thread.
 */
#include "AddJob.h"

#include <exception>
#include <utility>

#include "FailureReason.h"
#include "FileNames.h"
#include "RowMarks.h"

TAddedFile ExamineFile(TFFDecoder& Probe, const QByteArray& FileName)
{
    TAddedFile file;
    file.FileName = FileName;
    // A name that InputFileFault rejects gets its reason without the probe ever opening it.
    if (const std::optional<std::string> fault = InputFileFault(FileName.toStdString())) {
        file.Problem = ReasonText(*fault);
        return file;
    }
    if (!Probe.LoadFile(FileName.toStdString())) {
        file.Problem = ReasonText(FailureReason(Probe.LastErrMsg(), Probe.LastErrCause(), {FileName.toStdString(), {}}));
        return file;
    }
    // This finds the first video stream; when there is none, video ends equal to StreamCount and
    // Video stays empty.
    int video = 0;
    while (video < Probe.StreamCount() && !Probe.IsVideoStream(video))
        ++video;
    if (video < Probe.StreamCount()) {
        file.Video.emplace();
        Probe.GetVideoStreamInfo(video, *file.Video);
    }
    file.Duration = Probe.FileStreamInfo().Duration;
    return file;
}

TAddJob::TAddJob(std::function<QList<QByteArray>()> Files) : FFiles(std::move(Files)) {}

void TAddJob::Run(TFFDecoder& Probe, const std::function<bool()>& Stopped, const std::function<void()>& Arrived)
{
    try {
        // The listing runs inside the try, so a listing that throws leaves the total at 0 and
        // nothing arrives.
        const QList<QByteArray> files = FFiles();
        {
            const std::lock_guard lock(FLock);
            FTotal = int(files.size());
        }
        for (const QByteArray& name : files) {
            // Stopped is checked before each file, so a stop takes effect between files and not
            // during a probe.
            if (Stopped())
                return;
            TAddedFile file = ExamineFile(Probe, name);
            {
                const std::lock_guard lock(FLock);
                FArrived.push_back(std::move(file));
            }
            // Arrived is called after the lock is released; std::mutex is not recursive, so a
            // callee that reached Take while the lock was held would deadlock.
            Arrived();
        }
    } catch (const std::exception&) {
        // E.g. a media library is gone: the files so far stay.
    }
}

std::vector<TAddedFile> TAddJob::Take()
{
    const std::lock_guard lock(FLock);
    // Exchange hands over the whole vector and leaves an empty one, so each file is taken once.
    return std::exchange(FArrived, {});
}

int TAddJob::Total() const
{
    const std::lock_guard lock(FLock);
    return FTotal;
}
