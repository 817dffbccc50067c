// The plan of segments: boundaries on the video's key frames, covering the
// run's range without gaps or overlaps, sized by the lengths asked for, on
// key frame lists built in memory and on generated files (with the
// demuxer's index and without one); the rule that decides whether to split.
// The store of finished segments: found again only by the same source with
// the same settings, never a half-written one, removed whole, and always
// inside the output's folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "FFLoad.h"
#include "ResumeStore.h"
#include "SegmentPlan.h"
#include "UnicodeProtocol.h"
#include "support/FixtureEntries.h"
#include "support/MediaFixtures.h"

namespace fs = std::filesystem;
using namespace segments;

namespace {

// Times here are in AV_TIME_BASE units, microseconds, as FlaggedKeyFrames rescales packet times to
// AV_TIME_BASE_Q; one second is a million of them.
constexpr int64_t Second = 1'000'000;

// Gives each key frame a Pts equal to its Time, so a list built here acts like a stream whose time
// base is one microsecond.
std::vector<TKeyFrame> KeysAt(const std::vector<int64_t>& Times)
{
    std::vector<TKeyFrame> keys;
    for (const int64_t t : Times)
        keys.push_back({t, t});
    return keys;
}

// Key frames at 0, 1 s, … (Count - 1) s; EverySecond(61) ends on 60 s, the very end of the "even
// split" range.
std::vector<TKeyFrame> EverySecond(int Count)
{
    std::vector<int64_t> times;
    for (int i = 0; i < Count; ++i)
        times.push_back(i * Second);
    return KeysAt(times);
}

// What every plan must be: contiguous over the range, each segment reading
// from a key frame at or before its start, every later start a key frame,
// every segment but the last at least the minimum, the last not below the
// shortest allowed unless it is the only one.
void ExpectSoundPlan(const std::vector<TSegment>& Plan, const std::vector<TKeyFrame>& Keys, TTimeRange Range,
                     const TSegmentLengths& Lengths)
{
    // An empty plan ends the check at once; an ASSERT in a helper returns only from the helper, so
    // the calling test goes on with its own expectations.
    ASSERT_FALSE(Plan.empty());
    std::set<int64_t> keyTimes;
    for (const TKeyFrame& k : Keys)
        keyTimes.insert(k.Time);
    EXPECT_EQ(Plan.front().Start, Range.Start);
    EXPECT_EQ(Plan.back().End, Range.End);
    for (size_t i = 0; i < Plan.size(); ++i) {
        const TSegment& s = Plan[i];
        SCOPED_TRACE("segment " + std::to_string(i));
        EXPECT_LT(s.Start, s.End);
        // Every segment, the first included, must read from a time that is in the key frame list.
        EXPECT_TRUE(keyTimes.count(s.KeyFrame.Time));
        if (i > 0) {
            EXPECT_EQ(s.Start, Plan[i - 1].End);
            EXPECT_EQ(s.KeyFrame.Time, s.Start);
        } else if (s.Start >= Keys.front().Time) {
            EXPECT_LE(s.KeyFrame.Time, s.Start);
        }
        // Only a plan of two or more segments holds its last one to ShortestLast; a lone segment,
        // as in "short file", may be shorter than either length.
        if (i + 1 < Plan.size()) {
            EXPECT_GE(s.End - s.Start, Lengths.Minimum);
        } else if (Plan.size() > 1) {
            EXPECT_GE(s.End - s.Start, Lengths.ShortestLast);
        }
    }
}

std::vector<int64_t> Starts(const std::vector<TSegment>& Plan)
{
    std::vector<int64_t> starts;
    for (const TSegment& s : Plan)
        starts.push_back(s.Start);
    return starts;
}

// The expected starts trace the default lengths: on key frames every second, boundaries fall every
// 20 s. A 2.5 s tail is merged into the segment before it, a 5 s tail is kept. With 30..52 s, a
// split at 50 s would leave 2 s, so the plan is one segment. With keys 1, 21, 41 and range 0..44,
// 41 is not used because its tail would be 3 s.
TEST(SegmentPlanTest, SplitsRangesAtKeyFrames)
{
    struct TCase {
        const char* Name;
        std::vector<TKeyFrame> Keys;
        TTimeRange Range;
        std::vector<int64_t> ExpectedStarts;
        int64_t FirstKey;
    };
    const TCase cases[] = {
        {"even split", EverySecond(61), {0, 60 * Second}, {0, 20 * Second, 40 * Second}, 0},
        {"short tail merged", EverySecond(63), {0, 62 * Second + Second / 2}, {0, 20 * Second, 40 * Second}, 0},
        {"tail long enough kept", EverySecond(46), {0, 45 * Second}, {0, 20 * Second, 40 * Second}, 0},
        {"range starts between key frames", EverySecond(31), {5 * Second + Second / 2, 30 * Second},
         {5 * Second + Second / 2, 25 * Second}, 5 * Second},
        {"sparse key frames", KeysAt({0, 8 * Second, 30 * Second, 31 * Second}), {0, 40 * Second},
         {0, 30 * Second}, 0},
        {"no key frame after the minimum", KeysAt({0, 5 * Second, 9 * Second}), {0, 40 * Second}, {0}, 0},
        {"short file", EverySecond(16), {0, 15 * Second}, {0}, 0},
        {"range ends before the target", EverySecond(100), {30 * Second, 52 * Second},
         {30 * Second}, 30 * Second},
        {"first key frame after the range start", KeysAt({Second, 21 * Second, 41 * Second}),
         {0, 44 * Second}, {0, 21 * Second}, Second},
    };
    // Default-constructed, so every case is checked against the same default lengths.
    const TSegmentLengths lengths;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<TSegment> plan = PlanSegments(c.Keys, c.Range, lengths);
        ExpectSoundPlan(plan, c.Keys, c.Range, lengths);
        EXPECT_EQ(Starts(plan), c.ExpectedStarts);
        // Guarded because a failed ExpectSoundPlan returns early without ending the test, and
        // front() on an empty plan would not be valid.
        if (!plan.empty()) {
            EXPECT_EQ(plan.front().KeyFrame.Time, c.FirstKey);
        }
    }
    // No key frames at all gives no plan, and so does an empty range (start equals end) on the
    // next line.
    EXPECT_TRUE(PlanSegments({}, {0, 60 * Second}, lengths).empty());
    EXPECT_TRUE(PlanSegments(EverySecond(10), {5 * Second, 5 * Second}, lengths).empty());
}

// A single eligible baseline; each refusal below copies it and changes one field, so each "no"
// comes from that field alone.
TEST(SegmentPlanTest, DecidesWhetherToSplit)
{
    TSegmentConditions eligible;
    eligible.FilesAtOnce = 1;
    eligible.Cores = 4;
    eligible.VideoReencoded = true;
    eligible.SeekableSource = true;
    eligible.Length = 60 * Second;
    const TSegmentDecision yes = DecideSegmenting(eligible);
    EXPECT_TRUE(yes.Segment);
    EXPECT_TRUE(yes.Reason.empty());

    struct TCase {
        const char* Name;
        // Captureless lambdas convert to this plain function pointer.
        void (*Change)(TSegmentConditions&);
    };
    const TCase refusals[] = {
        {"one core", [](TSegmentConditions& c) { c.Cores = 1; }},
        {"files fill the cores", [](TSegmentConditions& c) { c.FilesAtOnce = 4; }},
        {"video copied", [](TSegmentConditions& c) { c.VideoReencoded = false; }},
        {"one thread", [](TSegmentConditions& c) { c.OneThread = true; }},
        {"two passes", [](TSegmentConditions& c) { c.TwoPasses = true; }},
        {"hooks", [](TSegmentConditions& c) { c.FrameHooks = true; }},
        {"statistics", [](TSegmentConditions& c) { c.VideoStatistics = true; }},
        {"size limit", [](TSegmentConditions& c) { c.SizeLimit = true; }},
        {"join", [](TSegmentConditions& c) { c.JoinInputs = true; }},
        {"not seekable", [](TSegmentConditions& c) { c.SeekableSource = false; }},
        {"too short", [](TSegmentConditions& c) { c.Length = 15 * Second; }},
    };
    std::set<std::string> reasons;
    for (const TCase& c : refusals) {
        SCOPED_TRACE(c.Name);
        TSegmentConditions conditions = eligible;
        c.Change(conditions);
        const TSegmentDecision no = DecideSegmenting(conditions);
        EXPECT_FALSE(no.Segment);
        EXPECT_FALSE(no.Reason.empty());
        reasons.insert(no.Reason);
    }
    // The set holds each distinct reason once, so its size equals the case count only if no two
    // refusals share a reason.
    EXPECT_EQ(reasons.size(), std::size(refusals)) << "each refusal says its own reason";
    // Fewer files than cores leaves cores to segments.
    TSegmentConditions two = eligible;
    two.FilesAtOnce = 2;
    EXPECT_TRUE(DecideSegmenting(two).Segment);
}

class SegmentFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp skips the test body, so no case runs without the libraries.
        ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg();
        fx::Bind();
    }

    // A tiny 64x48 picture at 50 kb/s keeps the files small; Gop sets the spacing of key frames,
    // and audio is kept only in mov files.
    static media::TMediaRecipe Clip(const std::string& Format, int64_t Duration, int Gop)
    {
        media::TMediaRecipe recipe;
        recipe.Format = Format;
        recipe.Duration = Duration;
        recipe.Video[0].Width = 64;
        recipe.Video[0].Height = 48;
        recipe.Video[0].GopSize = Gop;
        recipe.Video[0].BitRate = 50000;
        if (Format != "mov")
            recipe.Audio.clear();
        return recipe;
    }

    // The key frames as the packets flag them, read here on their own;
    // Reordered tells whether any picture is decoded before its time.
    static std::vector<TKeyFrame> FlaggedKeyFrames(const std::string& File, int& Stream, bool* Reordered = nullptr)
    {
        AVFormatContext* raw = nullptr;
        EXPECT_EQ(OpenInputContext(&raw, File, nullptr, nullptr), 0);
        TInputContextPtr ctx(raw);
        EXPECT_GE(ff::avformat_find_stream_info(ctx.get(), nullptr), 0);
        Stream = PlannedVideoStream(*ctx);
        std::vector<TKeyFrame> keys;
        TPacketPtr packet(ff::av_packet_alloc());
        while (ff::av_read_frame(ctx.get(), packet.get()) >= 0) {
            // Only packets of the planned video stream count; a pts that differs from its dts
            // marks a picture decoded out of order.
            if (Reordered && packet->stream_index == Stream && packet->pts != packet->dts)
                *Reordered = true;
            if (packet->stream_index == Stream && (packet->flags & AV_PKT_FLAG_KEY))
                keys.push_back({ff::av_rescale_q(packet->pts, ctx->streams[Stream]->time_base, AV_TIME_BASE_Q),
                                packet->pts});
            // Each packet is unreferenced before the next read reuses it.
            ff::av_packet_unref(packet.get());
        }
        return keys;
    }

    media::TTempDir FDir;
};

TEST_F(SegmentFileTest, KeyFramesMatchThePacketsWithAndWithoutAnIndex)
{
    // 25 pictures a second, a key frame every 12; H.264 with its reordered
    // pictures, whose decode times differ from their presentation times.
    struct TCase {
        const char* Format;
        const char* Codec;
        // KeyFramesFromIndex gives the full list for mov and an empty one for avi.
        bool Indexed; // only the QuickTime family's index is walked
        bool Reordered;
    };
    const TCase cases[] = {
        {"mov", "mpeg4", true, false}, {"mov", "libx264", true, true}, {"avi", "mpeg4", false, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Format) + " " + c.Codec);
        // 6 s at 25 pictures a second is 150 pictures; a key frame every 12 gives about 13, enough
        // for the check of at least 12.
        media::TMediaRecipe recipe = Clip(c.Format, 6 * Second, 12);
        recipe.Video[0].Codec = c.Codec;
        // These options are meant for the libx264 encoder; two B-frames make pts differ from dts.
        if (c.Reordered)
            recipe.Video[0].EncoderOptions["x264-params"] = "bframes=2";
        const std::string file = FDir.Media(std::string("keys-") + c.Codec + "." + c.Format, recipe);
        int stream = -1;
        bool reordered = false;
        const std::vector<TKeyFrame> flagged = FlaggedKeyFrames(file, stream, &reordered);
        ASSERT_GE(stream, 0);
        EXPECT_EQ(reordered, c.Reordered);
        ASSERT_GE(flagged.size(), 12u);

        AVFormatContext* raw = nullptr;
        ASSERT_EQ(OpenInputContext(&raw, file, nullptr, nullptr), 0);
        TInputContextPtr ctx(raw);
        ASSERT_GE(ff::avformat_find_stream_info(ctx.get(), nullptr), 0);
        EXPECT_EQ(KeyFramesFromIndex(*ctx, stream).size(), c.Indexed ? flagged.size() : 0u);
        // Whether VideoKeyFrames uses the index or scans the packets, it must match the flagged
        // list entry by entry, in both Pts and Time.
        const std::vector<TKeyFrame> found = VideoKeyFrames(*ctx, stream);
        ASSERT_EQ(found.size(), flagged.size());
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].Pts, flagged[i].Pts) << i;
            EXPECT_EQ(found[i].Time, flagged[i].Time) << i;
        }
        // Left at the start: the first packet read is the first one of the file.
        TPacketPtr packet(ff::av_packet_alloc());
        // Packets of other streams, such as the mov's audio, are skipped until the first video
        // packet.
        do {
            ASSERT_GE(ff::av_read_frame(ctx.get(), packet.get()), 0);
        } while (packet->stream_index != stream);
        EXPECT_EQ(packet->pts, flagged.front().Pts);
    }
}

// Key frames 0.48 s apart against a 2 s target: 9 s divides into 4.5 targets, hence 4 to 5
// segments. The 1.1 to 6 s range is 4.9 s, hence 2 to 3.
TEST_F(SegmentFileTest, PlansFilesAtTheirKeyFrames)
{
    // Scaled-down lengths keep the files small: a 2 s target on a key frame
    // every 0.48 s.
    const TSegmentLengths lengths{2 * Second, Second, Second / 2};
    struct TCase {
        const char* Name;
        const char* Format;
        int64_t Duration;
        TTimeRange Range;
        size_t MinimumSegments, MaximumSegments;
    };
    const TCase cases[] = {
        {"whole file with an index", "mov", 9 * Second, {0, INT64_MAX}, 4, 5},
        {"whole file without an index", "avi", 9 * Second, {0, INT64_MAX}, 4, 5},
        {"part of the file", "mov", 9 * Second, {Second + Second / 10, 6 * Second}, 2, 3},
        {"short file", "mov", Second + Second / 2, {0, INT64_MAX}, 1, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file =
            FDir.Media(std::string(c.Name) + "." + c.Format, Clip(c.Format, c.Duration, 12));
        int stream = -1;
        const std::vector<TKeyFrame> flagged = FlaggedKeyFrames(file, stream);
        const std::vector<TSegment> plan = PlanFile(file, c.Range, lengths);
        TTimeRange expected = c.Range;
        // An end of INT64_MAX stands for the end of the source, so the expected end is taken from
        // SourceEnd and checked to within 0.1 s of the recipe's duration.
        if (expected.End == INT64_MAX) {
            AVFormatContext* raw = nullptr;
            ASSERT_EQ(OpenInputContext(&raw, file, nullptr, nullptr), 0);
            TInputContextPtr ctx(raw);
            ASSERT_GE(ff::avformat_find_stream_info(ctx.get(), nullptr), 0);
            expected.End = SourceEnd(*ctx);
            EXPECT_NEAR(static_cast<double>(expected.End), static_cast<double>(c.Duration), 0.1 * Second);
        }
        ExpectSoundPlan(plan, flagged, expected, lengths);
        EXPECT_GE(plan.size(), c.MinimumSegments);
        EXPECT_LE(plan.size(), c.MaximumSegments);
        // Each segment's key frame Pts, in stream time base, must be the pts of a packet flagged
        // as a key.
        for (const TSegment& s : plan) {
            const bool isKey = std::any_of(flagged.begin(), flagged.end(),
                                           [&](const TKeyFrame& k) { return k.Pts == s.KeyFrame.Pts; });
            EXPECT_TRUE(isKey) << s.KeyFrame.Pts;
        }
    }
    // A file that does not exist makes planning throw FFmpegException rather than return an empty
    // plan.
    EXPECT_THROW(PlanFile(FDir.File("missing.mov"), {}, lengths), FFmpegException);
}

// The store of finished segments.
class ResumeStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A real file on disk, so that SourceIdentity has something to read.
        media::WriteTextFile(FSource, "the source's bytes");
        FOutputs = FDir.Path() / "out";
        fs::create_directory(FOutputs);
    }

    // Dereferences the result, so it relies on the source file existing.
    TSourceIdentity Identity() const { return *SourceIdentity(FSource); }

    // Writes straight to the part's path without Finish, which is how a segment cut off mid-write
    // looks.
    static void WritePart(const TResumeStore& Store, int Index, const std::string& Bytes)
    {
        std::ofstream out(Store.PartFile(Index), std::ios::binary);
        out << Bytes;
    }
    static void WriteFinished(const TResumeStore& Store, int Index)
    {
        WritePart(Store, Index, "segment " + std::to_string(Index));
        Store.Finish(Index);
    }
    static std::vector<int> Indexes(const TResumeStore& Store)
    {
        std::vector<int> found;
        for (const TFinishedSegment& s : Store.Finished())
            found.push_back(s.Index);
        return found;
    }
    // Names are sorted so that comparisons do not depend on directory order.
    std::vector<std::string> Entries(const fs::path& Folder) const
    {
        std::vector<std::string> names;
        for (const fs::directory_entry& e : fs::directory_iterator(Folder))
            names.push_back(e.path().filename().native());
        std::sort(names.begin(), names.end());
        return names;
    }

    media::TTempDir FDir;
    fs::path FSource = FDir.Path() / "source.mov";
    fs::path FOutputs;
    const std::string FSettings = "-vcodec mpeg4 -b 1000k -acodec aac";
};

// The inner block destroys the first store before the second one is built over the same folder.
TEST_F(ResumeStoreTest, SameSourceAndSettingsFindTheFinishedSegments)
{
    const fs::path output = FOutputs / "clip.mp4";
    {
        TResumeStore store(output, Identity(), FSettings);
        EXPECT_TRUE(store.Finished().empty());
        store.Open();
        WriteFinished(store, 0);
        WriteFinished(store, 1);
        WriteFinished(store, 3);
        WritePart(store, 2, "half a segm"); // the run stopped while writing it
    }
    TResumeStore again(output, Identity(), FSettings);
    EXPECT_EQ(Indexes(again), (std::vector<int>{0, 1, 3}));
    // 2 here: segments 0 and 1 finish without a gap, while 3 comes after the missing 2.
    EXPECT_EQ(again.FinishedRun(), 2);
    again.Open(); // a new run drops the half-written part and keeps the rest
    EXPECT_FALSE(fs::exists(again.PartFile(2)));
    EXPECT_EQ(Indexes(again), (std::vector<int>{0, 1, 3}));
    // Finished() lists segments in index order, so element 1 is segment 1.
    EXPECT_EQ(media::FileBytes(again.Finished()[1].File), "segment 1");
    // The store's folder sits beside the output inside the output folder, with a name starting
    // with a dot.
    EXPECT_EQ(again.Folder().parent_path(), FOutputs);
    EXPECT_EQ(again.Folder().filename().native().front(), '.');

    // Remove deletes the folder whole, leaving the output folder empty; a second call must not
    // throw.
    again.Remove();
    EXPECT_TRUE(Entries(FOutputs).empty());
    EXPECT_TRUE(again.Finished().empty());
    EXPECT_NO_THROW(again.Remove());
}

TEST_F(ResumeStoreTest, AnotherSourceOrSettingFindsNothing)
{
    const fs::path output = FOutputs / "clip.mp4";
    TResumeStore first(output, Identity(), FSettings);
    first.Open();
    WriteFinished(first, 0);
    const fs::path firstFolder = first.Folder();

    TSourceIdentity touched = Identity();
    // Moving the modification time forward one second is enough to change the identity taken again
    // on the next line.
    fs::last_write_time(FSource, fs::last_write_time(FSource) + std::chrono::seconds(1));
    touched = Identity();
    TSourceIdentity other = touched;
    // Same size and time as the touched source but another inode, standing for another file.
    other.Inode += 1;
    struct TCase {
        const char* Name;
        TSourceIdentity Source;
        std::string Settings;
        fs::path Output;
    };
    const TCase cases[] = {
        {"touched source", touched, FSettings, output},
        {"another file", other, FSettings, output},
        {"changed setting", Identity(), FSettings + " -r 25", output},
        {"another output", Identity(), FSettings, FOutputs / "clip-1.mp4"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TResumeStore store(c.Output, c.Source, c.Settings);
        // Each of source, settings and output name enters the folder's name, so changing any one
        // of them gives a store that finds nothing.
        EXPECT_NE(store.Folder(), firstFolder);
        EXPECT_TRUE(store.Finished().empty());
    }
    // Building stores without Open leaves the first store's segments in place.
    EXPECT_EQ(Indexes(first), std::vector<int>{0});

    // A run of the same output name with another setting clears what the
    // earlier run left; one of another output name leaves it alone.
    TResumeStore otherOutput(FOutputs / "clip-1.mp4", touched, FSettings);
    otherOutput.Open();
    EXPECT_TRUE(fs::exists(firstFolder));
    TResumeStore changed(output, touched, FSettings + " -r 25");
    changed.Open();
    EXPECT_FALSE(fs::exists(firstFolder));
    EXPECT_TRUE(fs::exists(changed.Folder()));
    EXPECT_TRUE(fs::exists(otherOutput.Folder()));
}

// Names with spaces, raw bytes, leading dots, a newline and shell syntax, each used as an output
// file name.
TEST_F(ResumeStoreTest, OddOutputNamesStayInsideTheOutputFolder)
{
    const std::string names[] = {" blank name .mp4", "\xff\xfe\x80.mp4", ".hidden.mp4", "..", ".",
                                 "a\nline.mp4", "$(rm -rf x).mp4"};
    std::set<fs::path> folders;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        TResumeStore store(FOutputs / name, Identity(), FSettings);
        store.Open();
        WriteFinished(store, 0);
        // canonical resolves links and dot entries, so the folder's real parent must be the output
        // folder itself.
        EXPECT_EQ(fs::canonical(store.Folder()).parent_path(), fs::canonical(FOutputs));
        const std::string folder = store.Folder().filename().native();
        // After the leading dot checked earlier, the folder name holds only lowercase letters,
        // digits and hyphens, whatever the output name was.
        EXPECT_TRUE(std::all_of(folder.begin() + 1, folder.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        })) << folder;
        EXPECT_EQ(Indexes(store), std::vector<int>{0});
        folders.insert(store.Folder());
    }
    // Every name gets a folder of its own.
    EXPECT_EQ(folders.size(), std::size(names));
    // Nothing was created outside the output folder.
    EXPECT_EQ(Entries(FDir.Path()), (std::vector<std::string>{"out", "source.mov"}));
    // Once the store folders are gone the output folder is empty, so the stores wrote nothing
    // else.
    for (const fs::path& folder : folders)
        fs::remove_all(folder);
    EXPECT_TRUE(Entries(FOutputs).empty());
}

// Each case puts an impostor at the store's folder path before Open: Open must throw, find no
// segments, and write nothing into the folder a link points at.
TEST_F(ResumeStoreTest, RefusesWhatIsNotItsOwnFolder)
{
    const fs::path elsewhere = FDir.Path() / "elsewhere";
    fs::create_directory(elsewhere);
    struct TCase {
        const char* Name;
        void (*Make)(const fs::path& Folder, const fs::path& Elsewhere);
    };
    const TCase cases[] = {
        {"a link to a folder",
         [](const fs::path& f, const fs::path& e) { fs::create_directory_symlink(e, f); }},
        {"a file", [](const fs::path& f, const fs::path&) { media::WriteTextFile(f, "x"); }},
        {"a folder others may write into",
         [](const fs::path& f, const fs::path&) {
             fs::create_directory(f);
             // others_all lets any user write into the folder, which is what Open refuses.
             fs::permissions(f, fs::perms::owner_all | fs::perms::others_all);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TResumeStore store(FOutputs / "clip.mp4", Identity(), FSettings);
        c.Make(store.Folder(), elsewhere);
        EXPECT_THROW(store.Open(), std::runtime_error);
        EXPECT_TRUE(store.Finished().empty());
        EXPECT_TRUE(Entries(elsewhere).empty());
        // fs::remove deletes the link itself rather than its target, as well as the file or the
        // empty folder, so the next case starts clean.
        fs::remove(store.Folder());
    }
}

} // namespace
