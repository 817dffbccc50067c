// One add command's files on their way from the add worker's thread to the
// file list. The worker lists the files (a folder walk reads the disk),
// examines them one after another and hands each over as it is done; the UI
// thread takes them in the order they were given and makes their rows. No
// file is opened on the UI thread, so a file that keeps its reader waiting
// (a named pipe, a hung network share) never freezes the window.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "FFDecode.h"

// What examining a file found.
struct TAddedFile {
    QByteArray FileName;
    // Why the file is no input (not a regular file, or the probe could not
    // read it), in the window's words; empty when it was probed.
    QString Problem;
    std::optional<TVideoStreamInfo> Video; // the first video stream
    int64_t Duration = -1;                 // microseconds, -1 when unknown
};

// Probes FileName with Probe, unless it is no regular file: that is told
// without opening it. Probe errors of the engine (a library gone) are
// thrown.
TAddedFile ExamineFile(TFFDecoder& Probe, const QByteArray& FileName);

class TAddJob {
public:
    // Files lists the files to add; it runs on the worker's thread.
    explicit TAddJob(std::function<QList<QByteArray>()> Files);

    // On the worker's thread: lists the files and examines each with Probe,
    // calling Arrived after each hand-over. Stops between two files once
    // Stopped says so; an error of the engine ends the job, the files handed
    // over so far stay.
    void Run(TFFDecoder& Probe, const std::function<bool()>& Stopped, const std::function<void()>& Arrived);

    // On the UI thread: the files handed over since the last call, in order.
    std::vector<TAddedFile> Take();
    // How many files the command adds, 0 until they are listed.
    int Total() const;

private:
    const std::function<QList<QByteArray>()> FFiles;
    mutable std::mutex FLock;
    std::vector<TAddedFile> FArrived;
    int FTotal = 0;
};
