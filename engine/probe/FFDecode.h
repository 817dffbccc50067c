// The probe component: opens one media file at a time and answers questions
// about its container and streams; TFFDecoder adds frame and audio decoding.
// A video stream that only holds an attached picture (cover art) counts as
// an attachment, not as video.
//
// A component is used from one thread at a time and has no lock. Queries
// never throw: they report through the engine logger and LastErrMsg and
// return reset values. LoadFile and SetFileHandle throw FFmpegException when
// a library the probe needs is not loaded.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/avutil.h>
}

#include "FFTypes.h"

struct AVFormatContext;
struct AVFrame;
struct AVStream;
class TBitmap;

// Container facts; -1 marks an unknown time.
struct TFileStreamInfo {
    int64_t StartTime = -1; // microseconds
    int64_t Duration = -1;  // microseconds
    int BitRate = -1;       // bits per second, 0 when the library knows none
    // Creation time in microseconds since 1970-01-01 UTC; 0 when the file
    // carries none.
    int64_t TimeStamp = -1;
    // The leading decimal number of the tag; 0 when absent or not a number.
    int Year = -1;
    int Track = -1;
    std::string Title, Author, Copyright, Comment, Album, Genre;
};

// What every stream record carries.
struct TStreamCommonInfo {
    std::string Language;
    std::string CodecName;
};

// Common part of the video and audio records; -1 marks every unknown number.
// Times are given in the stream's time base and, "Scaled", in microseconds.
struct TTimedStreamInfo : TStreamCommonInfo {
    int64_t StartTime = -1;
    int64_t StartTimeScaled = -1;
    int64_t Duration = -1;
    int64_t DurationScaled = -1;
    int BitRate = -1;
};

struct TVideoStreamInfo : TTimedStreamInfo {
    int Height = -1;
    int Width = -1;
    float AspectRatio = -1.0f; // display aspect; 0 when the pixel shape is unknown
    int PixFmt = -1;           // AVPixelFormat
    AVRational FrameRate{-1, -1};
    // Degrees (0, 90, 180, 270) the pictures are turned clockwise to be
    // shown upright, from the stream's display matrix. Width and Height are
    // the stored pictures'; the upright size swaps them on a quarter turn.
    int Rotation = 0;
    int UprightWidth() const { return Rotation % 180 != 0 ? Height : Width; }
    int UprightHeight() const { return Rotation % 180 != 0 ? Width : Height; }
};

struct TAudioStreamInfo : TTimedStreamInfo {
    int Channels = -1;
    int SampleRate = -1;
    int SampleFormat = -1; // AVSampleFormat
};

struct TSubtitleStreamInfo : TStreamCommonInfo {};

class TCustomDecoder;

// Fired after a file is opened and before its streams are analysed; the
// handler may adjust the demuxer context (e.g. probe sizes). An exception
// from the handler closes the file and leaves LoadFile.
using TBeforeFindStreamInfoEvent = std::function<void(TCustomDecoder* Sender, AVFormatContext* Context)>;

class TCustomDecoder : public TFFBaseComponent {
public:
    explicit TCustomDecoder(void* AOwner = nullptr);
    ~TCustomDecoder() override;

    // The probe's library set through the process-wide loader.
    bool AVLibLoaded() const;
    bool LoadAVLib(const TPathFileName& APath);
    void UnloadAVLib();

    // Opens and analyses a file, closing the previous one first. An empty
    // format name lets the library detect the container.
    bool LoadFile(const TPathFileName& AFileName, const std::string& AFormatName = {});
    virtual void CloseFile();

    // Adopts a demuxer context opened elsewhere; the component never closes
    // an adopted context.
    AVFormatContext* FileHandle() const { return FFileHandle; }
    virtual void SetFileHandle(AVFormatContext* Value);

    bool IsAudioStream(int AStreamIndex);
    bool IsVideoStream(int AStreamIndex);
    bool IsSubtitleStream(int AStreamIndex);

    // AStreamIndex -1 asks for the first stream of that kind.
    void GetFileStreamInfo(TFileStreamInfo& Info);
    void GetVideoStreamInfo(int AStreamIndex, TVideoStreamInfo& Info);
    void GetAudioStreamInfo(int AStreamIndex, TAudioStreamInfo& Info);
    void GetSubtitleStreamInfo(int AStreamIndex, TSubtitleStreamInfo& Info);
    TFileStreamInfo FileStreamInfo();
    TVideoStreamInfo FirstVideoStreamInfo();
    TAudioStreamInfo FirstAudioStreamInfo();
    TSubtitleStreamInfo FirstSubtitleStreamInfo();

    TPathFileName FileName();
    std::string FormatName();
    std::string FormatLongName();
    int64_t FileSize() const { return FFileSize; }
    const std::string& ForceFormat() const { return FForceFormat; }
    int StreamCount() const { return FStreamCount; }
    int ProgramCount() const { return FProgramCount; }
    int AudioStreamCount() const { return FAudioStreamCount; }
    int VideoStreamCount() const { return FVideoStreamCount; }
    int SubtitleStreamCount() const { return FSubtitleStreamCount; }
    int FirstAudioStreamIndex() const { return FFirstAudioStreamIndex; }
    int FirstVideoStreamIndex() const { return FFirstVideoStreamIndex; }
    int FirstSubtitleStreamIndex() const { return FFirstSubtitleStreamIndex; }
    const std::string& LastErrMsg() const { return FLastErrMsg; }
    // The code (negative AVERROR, 0 for none) and the file of LastErrMsg.
    int LastErrCode() const { return FLastErrCause.Code; }
    const TFailureCause& LastErrCause() const { return FLastErrCause; }
    // A readable multi-line description of the open file.
    std::string FileInfoText();

    // Reading an output back: these read the open file on from where it is.
    // How long it plays, in µs; -1 unknown. A duration the demuxer read off
    // the last timestamps is taken as it is; a header's or one guessed from
    // the bit rate may speak of data that never reached the file, so then the
    // packets themselves are measured.
    int64_t PlayingLength();
    // Whether it holds a packet of a stream that plays (cover art does not).
    bool HoldsPackets();

    // Published.
    bool TriggerEventInMainThread = true;
    TBeforeFindStreamInfoEvent OnBeforeFindStreamInfo;

protected:
    virtual void RefreshFileInfo();
    // Logs at the library's level AVLevel and keeps the text in LastErrMsg.
    // ACode: the library's code of a failure about the input, kept in
    // LastErrCause.
    void ReportError(int AVLevel, const std::string& AMsg, int ACode = 0);
    void CheckLibrariesLoaded() const;
    // Whether a file is open; warns "file not loaded." when not.
    bool FileLoaded();
    // The stream AStreamIndex (-1: the first of AType), or null after
    // reporting why there is none; Kind names the type in the messages.
    AVStream* StreamOfType(int AStreamIndex, AVMediaType AType, const char* Kind);

    // The claim on the libraries and the context the component opened itself;
    // first, so the claim outlives every library object here and in derived
    // classes.
    struct TOwned;
    const std::unique_ptr<TOwned> FOwned;
    AVFormatContext* FFileHandle = nullptr;
    std::string FLastErrMsg;
    TFailureCause FLastErrCause;
    std::string FForceFormat;
    int64_t FFileSize = -1;
    int FStreamCount = -1;
    int FProgramCount = -1;
    int FAudioStreamCount = -1;
    int FVideoStreamCount = -1;
    int FSubtitleStreamCount = -1;
    int FFirstAudioStreamIndex = -1;
    int FFirstVideoStreamIndex = -1;
    int FFirstSubtitleStreamIndex = -1;

private:
    bool IsStreamOfType(int AStreamIndex, AVMediaType AType);
};

// The picture last decoded by TFFDecoder.
struct TFrameInfo {
    int StreamIndex = -1;
    int64_t PTS = -1; // microseconds, -1 when the stream gives none
    int Width = -1;
    int Height = -1;
    int PixFmt = -1; // AVPixelFormat
    bool KeyFrame = false;
    char PictureType = '?'; // 'I', 'P', 'B', ...
};

// The audio TFFDecoder hands out: interleaved signed 16-bit samples at the
// wished channel count and sample rate.
struct TWaveInfo {
    int StreamIndex = -1;
    int Channels = -1;
    int SampleRate = -1;
    int BitsPerSample = 16;
    int64_t PTS = -1;          // microseconds at the first buffered sample, -1 when unknown
    int64_t BufferedBytes = 0; // ready for ReadAudio
};

class TFFDecoder : public TCustomDecoder {
public:
    explicit TFFDecoder(void* AOwner = nullptr);
    ~TFFDecoder() override;

    void CloseFile() override;

    // Moves the read position of the file to APTS (microseconds) with the
    // library's seek flags (AVSEEK_FLAG_BACKWARD, AVSEEK_FLAG_ANY, ...;
    // backward without them); decoding continues from there.
    bool Seek(int64_t APTS);
    bool Seek(int64_t APTS, int ASeekFlags);

    // Picture decoding of a video stream (-1: the first one). Each call
    // replaces the current picture; false at the end of the stream or after
    // reporting an error, the current picture then stays.
    bool Decode(int AStreamIndex = -1);
    bool DecodeNextKeyFrame(int AStreamIndex = -1);
    bool DecodePreviousFrame(int AStreamIndex = -1);
    bool DecodePreviousKeyFrame(int AStreamIndex = -1);
    const TFrameInfo& FrameInfo() const { return FFrameInfo; }
    // The current picture in the decoder's own format; null before the
    // first decoded picture. Valid until the next decoding call.
    const AVFrame* Picture() const;

    // The current picture as a bitmap, in the layout BitsPixel selects (24
    // by default; 8, 15, 16 and 32 also; other values throw FFmpegException).
    int BitsPixel() const;
    void SetBitsPixel(int AValue);
    // Converts the current picture into the decoder's own bitmap, valid
    // until the next call; null (reason in LastErrMsg) without a current
    // picture or when the conversion fails.
    const TBitmap* GetBitmapPtr();
    // The same, copied into the caller's bitmap.
    bool CopyToBitmap(TBitmap& ABitmap);

    // Decodes the next audio frame of an audio stream (-1: the first one)
    // into the buffer ReadAudio takes from.
    bool DecodeAudio(int AStreamIndex = -1);
    // Copies up to ASize bytes of buffered audio, decoding more of the
    // current audio stream as needed; 0 at its end.
    int ReadAudio(uint8_t* ABuffer, int ASize);
    const TWaveInfo& WaveInfo() const { return FWaveInfo; }

    // Applied when an audio stream's decoder opens.
    int WishedChannels = 2;
    int WishedSampleRate = 44100;

private:
    struct TStreamDecoder;
    // The decoders, the packet and frames, the picture converter and the
    // audio resampler with its buffer.
    struct TState;

    void ResetDecoding();
    // The decoder of the stream, opened when the stream changes.
    TStreamDecoder* OpenDecoder(TStreamDecoder& ADecoder, int AStreamIndex, AVMediaType AType, const char* Kind);
    // The next frame of the decoder's stream into AFrame, reading packets as
    // needed (packets of other streams are dropped).
    bool ReceiveFrame(TStreamDecoder& ADecoder, AVFrame* AFrame);
    bool DecodePicture(int AStreamIndex, bool AKeyFrameOnly);
    bool SeekStream(int AStreamIndex, int64_t ATimestamp, int ASeekFlags);
    // Seeks back from ATimestamp (stream time base) and decodes up to the
    // first picture at or after it.
    bool DecodePictureAt(int AStreamIndex, int64_t ATimestamp);
    // The stream time of the current picture of the video stream, or none
    // after reporting why.
    std::optional<int64_t> CurrentPictureTime(int AStreamIndex);
    bool ConvertAudio(const AVFrame* AFrame);
    int64_t ToMicroseconds(int AStreamIndex, int64_t ATimestamp) const;

    const std::unique_ptr<TState> F;
    TFrameInfo FFrameInfo;
    TWaveInfo FWaveInfo;
};
